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
};

// The whole program on `args` (without the program name); returns the exit status.
int RunTarvoctl(const std::vector<std::string>& args, const Context& context);

}  // namespace tarvo::cli
