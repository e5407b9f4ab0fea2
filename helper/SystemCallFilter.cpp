// SPDX-License-Identifier: GPL-3.0-or-later
#include "helper/SystemCallFilter.h"

#include "posix/SystemCallFilter.h"

namespace tarvo::helper {

namespace {

// Why each is needed: the helper's loop (helper/HelperSession.cpp), the CMOS file of the Linux
// backend, and what the C++ runtime does for memory and at the end of main.
constexpr const char* kServingSystemCalls[] = {
    "read",      // the client's frames
    "write",     // the replies
    "pread64",   // one byte of the CMOS file
    "pwrite64",  //
    "brk",       // the heap: frames and replies
    "mmap",      // large blocks and the heap's fallback
    "munmap",    //
    "mremap",    // a large block that grows
    "close",     // the CMOS file and the lock, at the end
    "exit_group",
};

}  // namespace

std::optional<std::string> RestrictSystemCalls() {
    return posix::RestrictSystemCalls(kServingSystemCalls);
}

std::optional<std::string> Confine(const posix::PrivilegeCalls& calls) {
    if (std::optional<std::string> why = posix::DropPrivileges(calls)) {
        return why;
    }
    return RestrictSystemCalls();
}

}  // namespace tarvo::helper
