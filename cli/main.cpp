// `tarvoctl`: the board from the command line.
#include <csignal>
#include <iostream>

#include "cli/Tarvoctl.h"

int main(int argc, char** argv) {
    using namespace tarvo::cli;
    // A reader that goes away (`tarvoctl monitor | head`) ends output with a failed write, not
    // with a signal that would cut the simulated board off before it saves its state.
    std::signal(SIGPIPE, SIG_IGN);
    const Context context{std::cout, std::cerr, OpenBoard};
    return RunTarvoctl({argv + 1, argv + argc}, context);
}
