// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/bus/Confinement.h"

#include <systemd/sd-id128.h>

#include "posix/SystemCallFilter.h"

namespace tarvo::service::bus {

namespace {

// Why each is needed, once the service serves: sd-event's loop and its sources, sd-bus on its one
// connection, the CMOS file of the Linux backend and fan control's record, the journal, memory,
// and the end of main. Found by running
// the service (strace of the simulated board's service on a private bus through the service's
// process tests, to its end by signal and by the idle spell; the real one in the emulated PC,
// whose journal shows any kill), not by allowing whole groups.
constexpr const char* kServingSystemCalls[] = {
    // The loop.
    "epoll_wait",       // sd-event waits for its sources
    "epoll_ctl",        // the connection's interest changes with what it has to send
    "read",             // a signal from the signal descriptor
    "timerfd_settime",  // the tick and the idle spell re-armed
    "signalfd4",        // the signal sources let go at the end
    "gettid",           // sd-event checks it runs on the thread that made it
    "clock_gettime",    // sd-event's clocks, where the vDSO cannot answer (a clock source
                        // without it: hpet, acpi_pm, a TSC found unstable)
    // The connection.
    "sendmsg",    // replies, signals, questions to polkit and the bus
    "recvmsg",    // calls and answers (descriptors sent along are closed at once)
    "ppoll",      // sd-bus waits for an answer it needs before it goes on (a property read)
    "getrandom",  // sd-bus's tables of awaited answers take a new hash key as they grow
    // The board: one byte of the CMOS file; fan control's record, opened before (written in
    // place, cut to length, flushed to the disk before the fan is taken).
    "pread64",
    "pwrite64",
    "ftruncate",
    "fdatasync",
    // The journal: fan control's lines and the reason for an end, on standard error.
    "write",
    // Memory: messages, the history ring, the callers' records.
    "brk",
    "mmap",
    "munmap",
    "mremap",  // a large block that grows
    // The end.
    "close",
    "exit_group",
};

}  // namespace

std::optional<std::string> RestrictSystemCalls() {
    // sd-event spreads its timers' wake-ups by the boot id, which it reads from /proc the first
    // time a timer is armed and keeps: read it now, while files may still be opened (the process
    // tests' first Watch found the open).
    sd_id128_t boot{};
    (void)sd_id128_get_boot(&boot);
    return posix::RestrictSystemCalls(kServingSystemCalls);
}

std::optional<std::string> Confine(const posix::PrivilegeCalls& calls) {
    if (std::optional<std::string> why = posix::DropPrivileges(calls)) {
        return why;
    }
    return RestrictSystemCalls();
}

}  // namespace tarvo::service::bus
