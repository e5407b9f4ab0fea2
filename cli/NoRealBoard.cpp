#include "cli/Board.h"

namespace tarvo::cli {

// Built without the privileged helper's client: only the simulated board is there.
OpenedBoard OpenRealBoard() {
    return {nullptr,
            "this build has no access to the real board (built without the privileged helper); "
            "use --sim for the simulated board",
            {}};
}

}  // namespace tarvo::cli
