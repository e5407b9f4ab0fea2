// SPDX-License-Identifier: GPL-3.0-or-later
// `tarvo-sim-helper`: the helper with the simulated board instead of real ports, for trying the
// helper route without hardware and for testing it. Not privileged: installed beside the real
// helper, started by tarvo-sim and tarvoctl --sim, never through pkexec.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "helper/ClientSignals.h"
#include "helper/HelperSession.h"
#include "hw/RefusedBoard.h"
#include "sim/FrontEndBoard.h"
#include "sim/SimStartup.h"

int main(int argc, char** argv) {
    // The board lives here: it ends when its front end closes the connection, and then saves. A
    // termination signal must not cut that short (SIGKILL still ends it, as a lost helper).
    tarvo::helper::OutliveClientSignals();
    std::signal(SIGXFSZ, SIG_IGN);  // a file size limit gives EFBIG, handled where it happens
    int passedLock = -1;
    if (argc == 2 && std::string_view(argv[1]) == tarvo::sim::kPassedLockOption) {
        passedLock = tarvo::sim::kPassedLockFd;
    } else if (argc != 1) {
        std::fprintf(stderr, "tarvo-sim-helper: takes no arguments but %s\n",
                     tarvo::sim::kPassedLockOption);
        return 2;
    }
    // The front end checked the same environment and printed its warnings before starting this.
    tarvo::sim::SimStartup startup = tarvo::sim::OpenSimBoard(
        [](const char* name) { return std::getenv(name); }, {.passedLock = passedLock});
    if (!startup.error.empty() || !startup.board) {
        std::fprintf(stderr, "tarvo-sim-helper: %s\n", startup.error.c_str());
        // The front end hears the reason as the answer to its enable request (and shows it)
        // rather than only an exit status.
        tarvo::hw::RefusedBoard refused(startup.error);
        tarvo::helper::ServeHelper(refused, STDIN_FILENO, STDOUT_FILENO);
        return 3;
    }
    // The board saves its state when it is destroyed, after the client has gone.
    return tarvo::helper::ServeHelper(*startup.board, STDIN_FILENO, STDOUT_FILENO);
}
