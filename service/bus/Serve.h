// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <functional>
#include <optional>
#include <string>

#include "service/BoardCore.h"
#include "service/bus/BusObject.h"
#include "service/bus/Watchdog.h"

namespace tarvo::service::bus {

// How a service's run ended: 0, or 4 (the bus could not be served on), 5 (another owns the
// name), 6 (`confine` refused), with the line that says why.
struct ServeEnd {
    int status = 0;
    std::string problem;
};

// Serves `core` on `bus` as the owner of the service's name until the loop ends (SIGTERM,
// SIGINT or SIGHUP, the bus gone, the idle spell). `confine` runs once the name is taken, before
// the first call is served (the real board's service gives up root there); a reason it returns
// ends the run instead. `ready` is told once serving, and from then on `watchdog` (when given)
// tells systemd that the loop runs. Takes over `bus` and `event`.
ServeEnd Serve(sd_bus* bus, sd_event* event, BoardCore& core, BusOptions options,
               const std::function<std::optional<std::string>()>& confine,
               const std::function<void()>& ready, Watchdog* watchdog = nullptr);

}  // namespace tarvo::service::bus
