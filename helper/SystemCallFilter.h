#pragma once

#include <optional>
#include <span>
#include <string>

namespace tarvo::helper {

// Every system call the helper makes once it serves its client, and nothing else: the client's
// frames on standard input and output, one byte of the kernel's CMOS file at a time, memory for
// frames and replies, and the end. Port accesses are instructions, not calls: the port
// permissions were granted before. Anything not listed kills the helper (SIGSYS), as does a call
// through another system call interface (the 32-bit int 0x80 entry of an x86-64 process).
std::span<const char* const> ServingSystemCalls();

// Installs the filter of ServingSystemCalls() on the calling process, for good, with privileges
// that can never be gained again (no_new_privs). Nothing on success, else why it failed.
std::optional<std::string> RestrictSystemCalls();

}  // namespace tarvo::helper
