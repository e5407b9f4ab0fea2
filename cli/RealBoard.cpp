#include "hw/remote/RealBoard.h"
#include "cli/Board.h"

namespace tarvo::cli {

// Launching the helper and every refusal come back through Enable().
OpenedBoard OpenRealBoard() {
    return {hw::remote::MakeRealBoardBackend(), {}, {}};
}

}  // namespace tarvo::cli
