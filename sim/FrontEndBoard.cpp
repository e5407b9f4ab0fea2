#include "sim/FrontEndBoard.h"

#include <string_view>
#include <utility>

#include "hw/remote/RemoteBackend.h"

namespace tarvo::sim {

std::string SimHelperPath(const std::string& selfExe) {
    const std::size_t slash = selfExe.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : selfExe.substr(0, slash);
    return dir + "/../libexec/tarvo/tarvo-sim-helper";
}

SimStartup OpenSimBoardForFrontEnd(const GetEnv& getenv, const std::string& selfExe,
                                   WarningSink warn) {
    const char* viaHelper = getenv("TARVO_SIM_HELPER");
    if (viaHelper == nullptr || std::string_view(viaHelper) != "1") {
        return OpenSimBoardFromEnvironment(getenv, -1, std::move(warn));
    }
    // The board itself runs in the helper; the lock stays held here and goes to the helper as
    // well.
    SimStartup startup = LockSimBoardFromEnvironment(getenv);
    if (!startup.error.empty()) {
        return startup;
    }
    hw::remote::SpawnSpec command;
    command.argv = {SimHelperPath(selfExe)};
    if (startup.lock.Held()) {
        command.argv.push_back(kPassedLockOption);
        command.passFd = startup.lock.Fd();
        command.passAs = kPassedLockFd;
    }
    startup.board =
        std::make_unique<hw::remote::RemoteBackend>(hw::remote::MakeSpawnLauncher(command));
    return startup;
}

}  // namespace tarvo::sim
