// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <ostream>

#include "client/ServiceClient.h"

namespace tarvo::cli {

// TARVO_SIM_SERVICE=1: with --sim, the commands go to the board service on the session bus
// (tarvod --sim, started beside tarvoctl when nobody runs it) instead of opening the board here.
bool SimServiceChosen();

// Without --sim, the commands go to the real board's service on the system bus whenever the bus
// has it or can start it; otherwise (a rescue shell without a bus) they open the board themselves
// through tarvo-helper, as root does directly and others through pkexec.
bool SystemServiceChosen();

// Connects to the board's service (`simulated`: the simulated board's, for this environment's
// state file, TARVO_SIM_BOARD or the default; otherwise the system service) and checks port
// access as WithBoard does: a refusal is said on `err` and ends the command with kExitNoAccess;
// otherwise `command` runs with the client, whose calls let the service's polkit ask for a
// password when `askPassword` (not --no-ask-password): on a terminal, polkit's text agent runs
// for as long as the command does.
int WithService(std::ostream& err, bool askPassword, bool simulated,
                const std::function<int(client::ServiceClient&)>& command);

}  // namespace tarvo::cli
