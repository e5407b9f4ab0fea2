#include "cli/OpenBoard.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "cli/Say.h"
#include "hw/remote/RealBoard.h"
#include "sim/FrontEndBoard.h"

namespace tarvo::cli {

OpenedBoard OpenBoard(bool simulated) {
    OpenedBoard opened;
    if (!simulated) {
        opened.backend = hw::remote::MakeRealBoardBackend();
        return opened;
    }
    std::error_code ignored;
    sim::SimStartup startup =
        sim::OpenSimBoardForFrontEnd([](const char* name) { return std::getenv(name); },
                                     std::filesystem::read_symlink("/proc/self/exe", ignored),
                                     [](const std::string& line) { Say(std::cerr, line); });
    opened.lock = std::move(startup.lock);
    opened.backend = std::move(startup.board);
    opened.error = std::move(startup.error);
    opened.warnings = std::move(startup.warnings);
    opened.save = std::move(startup.save);
    return opened;
}

}  // namespace tarvo::cli
