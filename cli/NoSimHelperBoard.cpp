/*
 * Yields no board, only an error naming the absent helper.
 */
#include "cli/Board.h"

namespace tarvo::cli {

OpenedBoard OpenSimulatedBoardInHelper() {
    return {nullptr, "TARVO_SIM_HELPER=1: this build has no tarvo-sim-helper", {}};
}

}  // namespace tarvo::cli
