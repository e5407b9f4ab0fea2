// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "hw/PortBackend.h"
#include "sim/SimStartup.h"

namespace tarvo::cli {

// The board a command runs on in this process, or why there is none: the real board (the rescue
// route: root without the board service, run through the service's own core), or the simulated
// board as opening it gave it, with its lock, its save, its warnings or its error.
struct OpenedBoard {
    std::unique_ptr<hw::PortBackend> backend;
    // With `backend`: where fan control's record lies, so that a fan left taken by a service that
    // was killed is handed back here as the service would at its next start.
    std::string fanRecordPath;
    sim::SimStartup simulated;

    hw::PortBackend* Board() const { return backend ? backend.get() : simulated.board.get(); }
};

// With `simulated`, the simulated board configured by its TARVO_SIM_* environment, in this
// process as tarvo-sim opens it; otherwise the real board's Linux backend (port rights, the
// kernel's CMOS file, the lock), whose every refusal comes back through Enable().
OpenedBoard OpenBoard(bool simulated);

}  // namespace tarvo::cli
