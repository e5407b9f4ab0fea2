// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <span>
#include <string>

namespace tarvo::posix {

// Installs a filter on the calling process, for good, with privileges that can never be gained
// again (no_new_privs): it lets through the system calls named in `allowed` (as libseccomp
// names them) and nothing else. Anything not listed kills the whole process (SIGSYS), as does a
// call through another system call interface (the 32-bit int 0x80 entry of an x86-64 process).
// Each program keeps its own list beside its loop, with why it needs each call. Nothing on
// success, else why it failed (a name this kernel's architecture does not know among them).
std::optional<std::string> RestrictSystemCalls(std::span<const char* const> allowed);

}  // namespace tarvo::posix
