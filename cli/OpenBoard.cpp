#include "cli/OpenBoard.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "cli/Say.h"
#include "hw/remote/RealBoard.h"
#include "sim/FrontEndBoard.h"

namespace tarvo::cli {

OpenedBoard OpenBoard(bool simulated) {
    if (!simulated) {
        OpenedBoard real;
        real.board = hw::remote::MakeRealBoardBackend();
        return real;
    }
    std::error_code ignored;
    return sim::OpenSimBoardForFrontEnd([](const char* name) { return std::getenv(name); },
                                        std::filesystem::read_symlink("/proc/self/exe", ignored),
                                        [](const std::string& line) { Say(std::cerr, line); });
}

}  // namespace tarvo::cli
