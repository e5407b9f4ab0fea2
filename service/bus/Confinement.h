// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include "posix/Privileges.h"

namespace tarvo::service::bus {

// The real board's service's own system user, made by the package's sysusers.d file (the build
// writes the same name there): a user no other program runs as, so none can signal or trace it.
inline constexpr char kServiceUser[] = TARVO_SERVICE_USER;

// What the real board's service does once it holds the board (ports granted, the kernel's CMOS
// file and the lock open) and its name on the system bus: it gives up root
// (posix::DropPrivileges; the bus and polkit keep the credentials it connected with, so polkit
// still answers its questions about other users' calls) and then lets through only the system
// calls that serving its clients needs (kServingSystemCalls in Confinement.cpp). Nothing on
// success, else why it failed: the service must then not serve.
std::optional<std::string> Confine(const posix::PrivilegeCalls& calls);

// The filter alone, for a process that holds no root (the filter's tests).
std::optional<std::string> RestrictSystemCalls();

}  // namespace tarvo::service::bus
