#include "cli/StopSignals.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace tarvo::cli {

namespace {

volatile std::sig_atomic_t gStopRequested = 0;

void OnStopSignal(int) {
    gStopRequested = 1;
}

}  // namespace

StopSignals::StopSignals() {
    gStopRequested = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a sleep ends at once
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
}

bool StopSignals::Requested() {
    return gStopRequested != 0;
}

bool StopSignals::Sleep(double seconds) {
    double whole = 0;
    const double fraction = std::modf(seconds, &whole);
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
