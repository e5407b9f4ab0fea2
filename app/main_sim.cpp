// `tarvo-sim`: the same application on the simulated board, in-process or, with
// TARVO_SIM_HELPER=1, in tarvo-sim-helper beside this program (the route of the real board).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "app/Program.h"
#include "hw/remote/RemoteBackend.h"
#include "sim/SimStartup.h"

namespace {

std::unique_ptr<tarvo::hw::PortBackend> SimHelperBackend() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    tarvo::hw::remote::SpawnSpec command;
    command.argv = {(self.parent_path() / "tarvo-sim-helper").string()};
    // The helper reads the same TARVO_SIM_* variables: it inherits the environment.
    return std::make_unique<tarvo::hw::remote::RemoteBackend>(
        tarvo::hw::remote::MakeSpawnLauncher(std::move(command)));
}

}  // namespace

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
    const char* viaHelper = std::getenv("TARVO_SIM_HELPER");
    if (viaHelper != nullptr && std::string_view(viaHelper) == "1") {
        // The state file and trace were checked above; the board itself runs in the helper.
        // This copy never enabled access, so it saves nothing when it goes, and it hands the
        // board's lock over to the helper.
        startup.board.reset();
        startup.lock.Release();  // the helper takes it for the board it runs
        const std::unique_ptr<tarvo::hw::PortBackend> backend = SimHelperBackend();
        return tarvo::app::RunTarvo(argc, argv, kName, *backend);
    }
    // The board saves its state when it is destroyed, after the window has closed.
    return tarvo::app::RunTarvo(argc, argv, kName, *startup.board);
}
