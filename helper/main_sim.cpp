// `tarvo-sim-helper`: the helper with the simulated board instead of real ports, for trying the
// helper route without hardware and for testing it. Never installed, never run through pkexec.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "helper/ClientSignals.h"
#include "helper/HelperSession.h"
#include "sim/SimStartup.h"

int main() {
    tarvo::helper::OutliveClientSignals();
    // tarvo-sim checked the same environment and printed its warnings before starting this.
    tarvo::sim::SimStartup startup =
        tarvo::sim::OpenSimBoardFromEnvironment([](const char* name) { return std::getenv(name); });
    if (!startup.error.empty() || !startup.board) {
        std::fprintf(stderr, "tarvo-sim-helper: %s\n", startup.error.c_str());
        return 3;
    }
    // The board saves its state when it is destroyed, after the client has gone.
    return tarvo::helper::ServeHelper(*startup.board, STDIN_FILENO, STDOUT_FILENO);
}
