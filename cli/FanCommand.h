// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "cli/Tarvoctl.h"

// `tarvoctl fan set FILE|off|resume|status [--json]`: automatic fan control, which lives in the
// board service (the fan is driven once a second for as long as it runs), so these always go
// through the service.
namespace tarvo::cli {

// Adds the subcommands to `command`; the runner runs the one given. `simulated` and
// `noAskPassword` are known once the command line is parsed.
std::function<int()> DefineFan(CLI::App& command, const Context& context, const bool& simulated,
                               const bool& noAskPassword);

}  // namespace tarvo::cli
