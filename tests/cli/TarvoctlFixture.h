// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/Tarvoctl.h"
#include "hw/CmosImage.h"
#include "tests/sim/SimTestSupport.h"

namespace tarvo::cli::test {

// tarvoctl run in this process on a simulated board in a temporary directory, with a trace and
// hand-driven clocks, so that its port accesses and state can be checked exactly.
class Tarvoctl : public sim::test::SimBoardTest {
protected:
    struct Result {
        int status;
        std::string out;
        std::string err;
    };

    // Runs tarvoctl with `args` (without the program name); the board is saved when it returns.
    Result Run(const std::vector<std::string>& args);

    // Writes the state file of a board changed by `change` on the factory state.
    void PrepareBoard(const std::function<void(hw::PortIo&)>& change);

    std::string FanRecordPath() const { return dir / "fan-record.json"; }

    bool denied = false;                 // the board refuses port access
    hw::PortBackend* backend = nullptr;  // replaces the simulated board when set
    // Without --sim: the rescue route, on the simulated board in the real one's place (fan
    // control's record at FanRecordPath()); otherwise the route says what is missing.
    bool rescue = false;
};

// What the window's own settings functions send for a command: `window` runs on a recording
// backend whose reads answer what the board answered in `trace`.
std::vector<std::string> Replay(const std::vector<std::string>& trace,
                                const std::function<void(hw::PortIo&, hw::CmosImage&)>& window);

}  // namespace tarvo::cli::test
