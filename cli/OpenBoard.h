// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "hw/PortBackend.h"
#include "sim/SimStartup.h"

namespace tarvo::cli {

// The board a command runs on, or why there is none: a backend of its own (the real board through
// the helper, whose lock and state are the helper's), or the simulated board as opening it gave
// it, with its lock, its save, its warnings or its error.
struct OpenedBoard {
    std::unique_ptr<hw::PortBackend> backend;
    sim::SimStartup simulated;

    hw::PortBackend* Board() const { return backend ? backend.get() : simulated.board.get(); }
};

// With `simulated`, the simulated board configured by its TARVO_SIM_* environment (in this
// process, or with TARVO_SIM_HELPER=1 in tarvo-sim-helper, as tarvo-sim does); otherwise the
// real board through the privileged helper (started with pkexec when not root), whose launch and
// every refusal come back through Enable().
OpenedBoard OpenBoard(bool simulated);

}  // namespace tarvo::cli
