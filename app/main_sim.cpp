// `tarvo-sim`: the same application on the simulated board.
#include <cstdio>
#include <cstdlib>

#include "app/Program.h"
#include "sim/SimStartup.h"

int main(int argc, char** argv) {
    constexpr const char* kName = "tarvo-sim";
    // Before the board is opened: asking for help must not read or write its state file.
    if (const auto status = tarvo::app::AnswerInformationOptions(argc, argv, kName)) {
        return *status;
    }
    tarvo::sim::SimStartup startup =
        tarvo::sim::OpenSimBoardFromEnvironment([](const char* name) { return std::getenv(name); });
    for (const std::string& warning : startup.warnings) {
        std::fprintf(stderr, "%s: %s\n", kName, warning.c_str());
    }
    if (!startup.error.empty() || !startup.board) {
        return tarvo::app::ReportStartupError(argc, argv, kName, startup.error);
    }
    // The board saves its state when it is destroyed, after the window has closed.
    return tarvo::app::RunTarvo(argc, argv, kName, *startup.board);
}
