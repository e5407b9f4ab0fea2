// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <systemd/sd-bus.h>

namespace tarvo::service::bus {

// The service's connection to the system bus (the well-known socket, or DBUS_SYSTEM_BUS_ADDRESS)
// or the session bus (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus), as sd_bus_open_system
// and sd_bus_open_user find them, but with the passing of file descriptors turned off before it
// starts: the bus then refuses to deliver a message that carries one to the service, and the
// service can send none, so a descriptor it holds (the kernel's CMOS file, the lock) never
// reaches a peer, whatever code runs in it. 0 or a negative errno; on success `*bus` is started.
int OpenBus(bool systemBus, sd_bus** bus);

}  // namespace tarvo::service::bus
