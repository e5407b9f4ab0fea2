#include <cstdlib>

#include "cli/Board.h"
#include "sim/SimStartup.h"

namespace tarvo::cli {

OpenedBoard OpenSimulatedBoard() {
    sim::SimStartup startup =
        sim::OpenSimBoardFromEnvironment([](const char* name) { return std::getenv(name); });
    return {std::move(startup.board), std::move(startup.error), std::move(startup.warnings)};
}

}  // namespace tarvo::cli
