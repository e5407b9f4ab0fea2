#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hw/PortBackend.h"

namespace tarvo::cli {

// The board a command runs on, or why there is none.
struct OpenedBoard {
    std::unique_ptr<hw::PortBackend> backend;  // null when `error` is set
    std::string error;                         // one line
    std::vector<std::string> warnings;         // one line each
};

// The simulated board in this process, configured by its environment variables; with
// TARVO_SIM_HELPER=1 in tarvo-sim-helper, as tarvo-sim does.
OpenedBoard OpenSimulatedBoard();
OpenedBoard OpenSimulatedBoardInHelper();

// The real board through the privileged helper (started with pkexec when not root).
OpenedBoard OpenRealBoard();

}  // namespace tarvo::cli
