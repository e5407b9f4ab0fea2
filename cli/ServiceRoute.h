// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <ostream>

#include "client/ServiceClient.h"

namespace tarvo::cli {

// TARVO_SIM_SERVICE=1: with --sim, the commands go to the board service on the session bus
// (tarvod --sim, started beside tarvoctl when nobody runs it) instead of opening the board here.
bool SimServiceChosen();

// Connects to the simulated board's service for this environment's state file (TARVO_SIM_BOARD
// or the default) and checks port access as WithBoard does: a refusal is said on `err` and ends
// the command with kExitNoAccess; otherwise `command` runs with the client, whose calls let the
// service's polkit ask for a password when `askPassword` (not --no-ask-password).
int WithService(std::ostream& err, bool askPassword,
                const std::function<int(client::ServiceClient&)>& command);

}  // namespace tarvo::cli
