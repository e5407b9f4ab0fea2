#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hw/PortBackend.h"
#include "posix/PidLock.h"

namespace tarvo::cli {

// The board a command runs on, or why there is none.
struct OpenedBoard {
    // The simulated board's lock, held for the whole run (the real board's lock is the helper's);
    // declared first so that it is let go after the board has saved its state.
    posix::PidLock lock;
    std::unique_ptr<hw::PortBackend> backend;  // null when `error` is set
    std::string error;                         // one line
    std::vector<std::string> warnings;         // one line each
    // Saves the in-process simulated board's state file now; false when it could not be saved.
    // Null for a board whose state is not this process's to save.
    std::function<bool()> save;
};

// With `simulated`, the simulated board configured by its TARVO_SIM_* environment (in this
// process, or with TARVO_SIM_HELPER=1 in tarvo-sim-helper, as tarvo-sim does); otherwise the
// real board through the privileged helper (started with pkexec when not root), whose launch and
// every refusal come back through Enable().
OpenedBoard OpenBoard(bool simulated);

}  // namespace tarvo::cli
