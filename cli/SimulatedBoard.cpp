#include <cstdlib>
#include <string_view>

#include "cli/Board.h"
#include "sim/SimStartup.h"

namespace tarvo::cli {

OpenedBoard OpenSimulatedBoard() {
    sim::SimStartup startup =
        sim::OpenSimBoardFromEnvironment([](const char* name) { return std::getenv(name); });
    const char* viaHelper = std::getenv("TARVO_SIM_HELPER");
    if (startup.board && viaHelper != nullptr && std::string_view(viaHelper) == "1") {
        // The state file and trace were checked here; the board itself runs in the helper.
        // This copy never enabled access, so it saves nothing when it goes.
        startup.board.reset();
        OpenedBoard helped = OpenSimulatedBoardInHelper();
        helped.warnings.insert(helped.warnings.begin(), startup.warnings.begin(),
                               startup.warnings.end());
        return helped;
    }
    return {std::move(startup.board), std::move(startup.error), std::move(startup.warnings)};
}

}  // namespace tarvo::cli
