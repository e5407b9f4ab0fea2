// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/OpenBoard.h"

namespace tarvo::cli {

struct Context {
    std::ostream& out;
    std::ostream& err;
    std::function<OpenedBoard(bool simulated)> openBoard;
    // With --sim: true when the commands go to the board service instead (TARVO_SIM_SERVICE=1,
    // SimServiceChosen); null: never.
    std::function<bool()> simService = {};
    // Without --sim: true when the commands go to the real board's system service
    // (SystemServiceChosen); null: never, the board is opened here.
    std::function<bool()> systemService = {};
};

// The whole program on `args` (without the program name); returns the exit status.
int RunTarvoctl(const std::vector<std::string>& args, const Context& context);

}  // namespace tarvo::cli
