// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <csignal>
#include <iterator>

namespace tarvo::cli {

// While alive, SIGINT, SIGTERM, SIGHUP and SIGQUIT only ask the running command to stop, so that
// it can end its current line and the board can save its state. Outside that time they are held
// (blocked) from the first line of main on: a one-shot command finishes, and its board saves,
// whatever arrives meanwhile.
class StopSignals {
public:
    // Blocks the four signals; called first thing in main, and by the destructor.
    static void Hold();

    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    static bool Requested();

    // Sleeps up to `seconds`; returns early, with false, when a stop was asked for.
    static bool Sleep(double seconds);

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

    static sigset_t SignalSet();

    struct sigaction previous_[std::size(kSignals)]{};
};

}  // namespace tarvo::cli
