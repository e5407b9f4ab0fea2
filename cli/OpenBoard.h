#pragma once

#include "sim/SimStartup.h"

namespace tarvo::cli {

// The board a command runs on, or why there is none: the simulated board's startup as tarvo-sim
// gets it; for the real board only `board` is set (its lock and state are the helper's).
using OpenedBoard = sim::SimStartup;

// With `simulated`, the simulated board configured by its TARVO_SIM_* environment (in this
// process, or with TARVO_SIM_HELPER=1 in tarvo-sim-helper, as tarvo-sim does); otherwise the
// real board through the privileged helper (started with pkexec when not root), whose launch and
// every refusal come back through Enable().
OpenedBoard OpenBoard(bool simulated);

}  // namespace tarvo::cli
