// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/OpenBoard.h"

#include <cstdlib>
#include <iostream>

#include "cli/Say.h"
#include "hw/linux/LinuxPortBackend.h"
#include "service/bus/FanStartup.h"

namespace tarvo::cli {

OpenedBoard OpenBoard(bool simulated) {
    OpenedBoard opened;
    if (!simulated) {
        opened.backend = std::make_unique<hw::LinuxPortBackend>(hw::LinuxPortSystem::Real());
        opened.fanRecordPath = service::bus::kRealFanRecordPath;
        return opened;
    }
    // The second callback prints each line it is handed through Say. `backend` stays null here, so
    // Board() falls through to `simulated.board`, while WithCore, which tests `backend` alone,
    // would refuse this result.
    opened.simulated = sim::OpenSimBoard([](const char* name) { return std::getenv(name); },
                                         [](const std::string& line) { Say(std::cerr, line); });
    return opened;
}

}  // namespace tarvo::cli
