// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/OpenBoard.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "cli/Say.h"
#include "hw/remote/RealBoard.h"

namespace tarvo::cli {

OpenedBoard OpenBoard(bool simulated) {
    if (!simulated) {
        OpenedBoard real;
        real.backend = hw::remote::MakeRealBoardBackend();
        return real;
    }
    std::error_code ignored;
    OpenedBoard opened;
    opened.simulated =
        sim::OpenSimBoard([](const char* name) { return std::getenv(name); },
                          {.selfExe = std::filesystem::read_symlink("/proc/self/exe", ignored)},
                          [](const std::string& line) { Say(std::cerr, line); });
    return opened;
}

}  // namespace tarvo::cli
