// `tarvoctl`: the board from the command line.
#include <iostream>

#include "cli/Tarvoctl.h"

int main(int argc, char** argv) {
    using namespace tarvo::cli;
    const Context context{std::cout, std::cerr, [](bool simulated) {
                              return simulated ? OpenSimulatedBoard() : OpenRealBoard();
                          }};
    return RunTarvoctl({argv + 1, argv + argc}, context);
}
