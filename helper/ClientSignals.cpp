// SPDX-License-Identifier: GPL-3.0-or-later
#include "helper/ClientSignals.h"

#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace tarvo::helper {

void OutliveClientSignals() {
    // Fails only for a process that leads its group already, which a started helper does not.
    setsid();
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGPIPE}) {
        std::signal(signal, SIG_IGN);
    }
}

}  // namespace tarvo::helper
