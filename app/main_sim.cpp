// SPDX-License-Identifier: GPL-3.0-or-later
// `tarvo-sim`: the same application on the simulated board, in-process or, with
// TARVO_SIM_SERVICE=1, through the simulated board's service (tarvod --sim on the session bus),
// the route of the real board.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "app/Program.h"
#include "app/ServiceLink.h"
#include "app/TerminationSignals.h"
#include "hw/RefusedBoard.h"
#include "sim/SimStartup.h"

int main(int argc, char** argv) {
    // First: a signal in the first milliseconds must not end the run without its write-back;
    // the window takes the held signals once it can end its run cleanly.
    tarvo::app::HoldTerminationSignals();
    // A file size limit (ulimit -f) makes a write fail with EFBIG, and the trace and the state
    // file handle that, rather than ending the process half way through a line or a save.
    std::signal(SIGXFSZ, SIG_IGN);
    constexpr const char* kName = "tarvo-sim";
    // Before the board is opened: asking for help must not read or write its state file.
    if (const auto status = tarvo::app::AnswerInformationOptions(argc, argv, kName)) {
        return *status;
    }
    if (const char* service = std::getenv("TARVO_SIM_SERVICE");
        service != nullptr && std::string_view(service) == "1") {
        std::error_code ignored;
        const std::string self = std::filesystem::read_symlink("/proc/self/exe", ignored).string();
        tarvo::app::ServiceConnection connected = tarvo::app::ConnectBoardService(self);
        for (const std::string& warning : connected.warnings) {
            std::fprintf(stderr, "%s: %s\n", kName, warning.c_str());
        }
        if (!connected.client) {
            // As when the board refuses access: the window opens, its warning saying why.
            std::fprintf(stderr, "%s: %s\n", kName, connected.error.c_str());
            tarvo::hw::RefusedBoard unreachable(connected.error);
            return tarvo::app::RunTarvo(argc, argv, kName, unreachable);
        }
        return tarvo::app::RunTarvo(argc, argv, kName, std::move(connected.client));
    }
    tarvo::sim::SimStartup startup =
        tarvo::sim::OpenSimBoard([](const char* name) { return std::getenv(name); });
    for (const std::string& warning : startup.warnings) {
        std::fprintf(stderr, "%s: %s\n", kName, warning.c_str());
    }
    if (!startup.error.empty() || !startup.board) {
        return tarvo::app::ReportStartupError(argc, argv, kName, startup.error);
    }
    // The board saves its state when it is destroyed, after the window has closed; the lock is
    // held until then.
    return tarvo::app::RunTarvo(argc, argv, kName, *startup.board);
}
