// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace tarvo::helper {

// Installs a filter on the calling process, for good, with privileges that can never be gained
// again (no_new_privs): it lets through every system call the helper makes once it serves its
// client (kServingSystemCalls: the client's frames on standard input and output, one byte of the
// kernel's CMOS file at a time, memory for frames and replies, and the end) and nothing else. Port
// accesses are instructions, not calls: the port permissions were granted before. Anything not
// listed kills the helper (SIGSYS), as does a call through another system call interface (the
// 32-bit int 0x80 entry of an x86-64 process). Nothing on success, else why it failed.
std::optional<std::string> RestrictSystemCalls();

}  // namespace tarvo::helper
