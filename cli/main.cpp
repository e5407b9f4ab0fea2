// SPDX-License-Identifier: GPL-3.0-or-later
// `tarvoctl`: the board from the command line.
#include <csignal>
#include <iostream>

#include "cli/ServiceRoute.h"
#include "cli/StopSignals.h"
#include "cli/Tarvoctl.h"

int main(int argc, char** argv) {
    using namespace tarvo::cli;
    // First: a signal in the first milliseconds must not end the run between a change and the
    // board's save. monitor takes them as a request to stop; other commands finish.
    StopSignals::Hold();
    // A file size limit (ulimit -f) makes a write fail with EFBIG, and the trace and the state
    // file handle that, rather than ending the process half way through a line or a save.
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader that goes away (`tarvoctl monitor | head`) ends output with a failed write, not
    // with a signal that would cut the simulated board off before it saves its state.
    std::signal(SIGPIPE, SIG_IGN);
    const Context context{std::cout, std::cerr, OpenBoard, SimServiceChosen, ChooseRealRoute};
    return RunTarvoctl({argv + 1, argv + argc}, context);
}
