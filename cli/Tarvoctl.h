// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/OpenBoard.h"
#include "cli/ServiceRoute.h"

namespace tarvo::cli {

struct Context {
    std::ostream& out;
    std::ostream& err;
    std::function<OpenedBoard(bool simulated)> openBoard;
    // With --sim: true when the commands go to the board service instead (TARVO_SIM_SERVICE=1,
    // SimServiceChosen); null: never.
    std::function<bool()> simService = {};
    // Without --sim: where the commands go (ChooseRealRoute); by default nowhere, as in tests.
    std::function<RealRoute()> realRoute = [] {
        return RealRoute{RealRoute::Kind::kNone, "no route to the real board"};
    };
};

// The whole program on `args` (without the program name); returns the exit status.
int RunTarvoctl(const std::vector<std::string>& args, const Context& context);

}  // namespace tarvo::cli
