#include "cli/Board.h"
#include "hw/remote/RemoteBackend.h"

namespace tarvo::cli {

// The simulated board in tarvo-sim-helper, the real board's route: the helper inherits the
// TARVO_SIM_* environment and serves the same state file and trace.
OpenedBoard OpenSimulatedBoardInHelper() {
    hw::remote::SpawnSpec command;
    command.argv = {TARVO_SIM_HELPER_PATH};
    return {std::make_unique<hw::remote::RemoteBackend>(
                hw::remote::MakeSpawnLauncher(std::move(command))),
            {},
            {}};
}

}  // namespace tarvo::cli
