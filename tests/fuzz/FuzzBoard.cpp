// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzBoard.h"

namespace tarvo::fuzz {

std::unique_ptr<sim::SimBoard> MemoryBoard(const sim::BoardState& state, bool clockRuns) {
    sim::SimBoardConfig config;
    // The count lives in the lambda and starts at the epoch: with `clockRuns` the first call gives
    // 1 s, the second 2 s.
    config.steadyNow = [clockRuns, now = std::chrono::steady_clock::time_point{}]() mutable {
        if (clockRuns) {
            now += std::chrono::seconds(1);
        }
        return now;
    };
    // Fixed, so that a replay does not depend on the host's date.
    config.wallNow = [] { return sim::RtcTime{2026, 12, 15, 3, 22, 41, 9}; };
    config.warn = [](const std::string&) {};
    return std::make_unique<sim::SimBoard>(state, std::move(config), nullptr);
}

}  // namespace tarvo::fuzz
