#pragma once

#include <csignal>

namespace tarvo::cli {

// While alive, SIGINT and SIGTERM only ask the running command to stop, so that it can end its
// current line and the board can save its state; the previous handlers come back afterwards.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    static bool Requested();

    // Sleeps up to `seconds`; returns early, with false, when a stop was asked for.
    static bool Sleep(double seconds);

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

}  // namespace tarvo::cli
