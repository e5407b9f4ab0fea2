// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StopSignals.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace tarvo::cli {

namespace {

// Turns stop signals into a flag that a running command polls or that cuts its sleep short. The
// handler only sets this flag, which its type makes safe to write from a signal handler. Signals
// are blocked outside an object's lifetime, so one arriving then stays pending until the
// constructor has installed the handlers and unblocks them.
volatile std::sig_atomic_t gStopRequested = 0;

void OnStopSignal(int) {
    gStopRequested = 1;
}

}  // namespace

sigset_t StopSignals::SignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

void StopSignals::Hold() {
    const sigset_t set = SignalSet();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals() {
    gStopRequested = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a sleep ends at once
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &action, &previous_[i]);
    }
    // A signal that came while they were held is taken now.
    const sigset_t set = SignalSet();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

StopSignals::~StopSignals() {
    // Blocking comes first, so a late signal stays pending instead of meeting the restored action,
    // which could end the process.
    Hold();
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &previous_[i], nullptr);
    }
}

bool StopSignals::Requested() {
    return gStopRequested != 0;
}

bool StopSignals::Sleep(double seconds) {
    double whole = 0;
    const double fraction = std::modf(seconds, &whole);
    // 2.5 becomes 2 s and 500000000 ns; an interrupted nanosleep stores the remainder here, so a
    // retry doesn't start over.
    timespec left{static_cast<time_t>(whole), static_cast<long>(fraction * 1e9)};
    while (!Requested()) {
        if (nanosleep(&left, &left) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return true;
        }
    }
    return false;
}

}  // namespace tarvo::cli
