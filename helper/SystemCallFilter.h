// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include "posix/Privileges.h"

namespace tarvo::helper {

// The helper's filter (posix::RestrictSystemCalls): every system call the helper makes once it
// serves its client (kServingSystemCalls: the client's frames on standard input and output, one
// byte of the kernel's CMOS file at a time, memory for frames and replies, and the end) and
// nothing else. Port accesses are instructions, not calls: the port permissions were granted
// before. Nothing on success, else why it failed.
std::optional<std::string> RestrictSystemCalls();

// What the helper does once access is granted: posix::DropPrivileges, then RestrictSystemCalls,
// so that a helper someone managed to subvert can do no more than the access policy lets
// through. Nothing on success, else why it failed.
std::optional<std::string> Confine(const posix::PrivilegeCalls& calls);

}  // namespace tarvo::helper
