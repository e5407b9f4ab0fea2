// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "client/ServiceClient.h"

namespace tarvo::cli {

// TARVO_SIM_SERVICE=1: with --sim, the commands go to the board service on the session bus
// (tarvod --sim, started beside tarvoctl when nobody runs it) instead of opening the board here.
bool SimServiceChosen();

// Where the commands go without --sim.
struct RealRoute {
    enum class Kind {
        kService,  // the real board's service on the system bus, which has it or can start it
        kRescue,   // no service, as root (a rescue shell, an initramfs): the board opened here,
                   // through the service's own core
        kNone,     // no service, and not root
    };
    Kind kind;
    // Without the service: what is missing, one line (for kNone with what root could do).
    std::string missing;
};
RealRoute ChooseRealRoute();

// Connects to the board's service (`simulated`: the simulated board's, for this environment's
// state file, TARVO_SIM_BOARD or the default; otherwise the system service) and checks port
// access as WithBoard does: a refusal is said on `err` and ends the command with kExitNoAccess;
// otherwise `command` runs with the client, whose calls let the service's polkit ask for a
// password when `askPassword` (not --no-ask-password): on a terminal, polkit's text agent runs
// for as long as the command does.
int WithService(std::ostream& err, bool askPassword, bool simulated,
                const std::function<int(client::ServiceClient&)>& command);

}  // namespace tarvo::cli
