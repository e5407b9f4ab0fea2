// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimStartup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "hw/remote/RemoteBackend.h"
#include "posix/AtomicFile.h"
#include "posix/Excerpt.h"
#include "posix/RegularFile.h"
#include "sim/FrontEndBoard.h"
#include "sim/SimBoard.h"
#include "sim/StateFile.h"

namespace tarvo::sim {

namespace {

constexpr const char* kBoardVariable = "TARVO_SIM_BOARD";
constexpr const char* kTraceVariable = "TARVO_SIM_TRACE";
constexpr const char* kAccessVariable = "TARVO_SIM_PORT_ACCESS";
constexpr std::string_view kAccessDenied = "denied";
constexpr const char* kStateFileUnderStateHome = "/tarvo/sim-board.json";

// An unset and an empty variable mean the same.
std::string Variable(const GetEnv& getenv, const char* name) {
    const char* value = getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::optional<std::string> TakeLock(posix::PidLock& lock, const std::string& statePath,
                                    int passedLock) {
    const std::string file = statePath + ".lock";
    if (passedLock >= 0) {
        return lock.Adopt(passedLock, file);
    }
    std::optional<posix::PidLock::Owner> owner;
    struct stat state {};
    if (::lstat(statePath.c_str(), &state) == 0 && S_ISREG(state.st_mode)) {
        owner = posix::PidLock::Owner{state.st_uid, state.st_gid};
    }
    std::optional<posix::PidLock::Refusal> refusal = lock.TryTake(file, owner);
    if (!refusal) {
        return std::nullopt;
    }
    // Only a lock file that cannot be made or opened is let go there; a lock that someone holds
    // is theirs in any directory.
    const std::string dir = posix::ParentDirectory(statePath);
    if (refusal->kind == posix::PidLock::Refusal::Kind::kCannotOpen &&
        ::access(dir.c_str(), F_OK) == 0 && ::access(dir.c_str(), W_OK) != 0 &&
        (errno == EACCES || errno == EROFS)) {
        return std::nullopt;  // unsaved and unlocked: see OpenSimBoard
    }
    return std::move(refusal->message);
}

}  // namespace

std::string DefaultStatePath(const GetEnv& getenv) {
    const std::string stateHome = Variable(getenv, "XDG_STATE_HOME");
    if (!stateHome.empty() && stateHome.front() == '/') {
        return stateHome + kStateFileUnderStateHome;
    }
    const std::string home = Variable(getenv, "HOME");
    if (home.empty()) {
        return {};
    }
    return home + "/.local/state" + kStateFileUnderStateHome;
}

namespace {

// The board's configuration from the environment, its state file judged and its lock taken: all
// that comes before the board itself. Null when `startup.error` says why there is none.
std::optional<SimBoardConfig> PrepareBoard(const GetEnv& getenv, int passedLock,
                                           SimStartup& startup) {
    SimBoardConfig config;
    config.statePath = Variable(getenv, kBoardVariable);
    if (config.statePath.empty()) {
        config.statePath = DefaultStatePath(getenv);
        if (config.statePath.empty()) {
            startup.warnings.push_back(
                "none of TARVO_SIM_BOARD, XDG_STATE_HOME and HOME is set; the simulated board "
                "starts from factory state and is not saved");
        }
    }
    const std::string access = Variable(getenv, kAccessVariable);
    config.accessDenied = access == kAccessDenied;
    if (!access.empty() && !config.accessDenied) {
        startup.warnings.push_back(
            std::string(kAccessVariable) + "=" + access +
            " is not understood (only \"denied\" is); port access is granted");
    }
    config.tracePath = Variable(getenv, kTraceVariable);
    if (config.statePath.empty()) {
        return config;
    }
    // The lock file goes beside the state file only once that path has been judged a state file:
    // a refused path (a directory, a device, a pipe) gets nothing created next to it. A passed
    // lock was taken after the front end's own judgement, and the board reads the file anyway.
    if (passedLock < 0) {
        if (ParsedState checked = LoadStateFile(config.statePath); !checked.error.empty()) {
            startup.error = std::move(checked.error);
            return std::nullopt;
        }
    }
    if (auto error = TakeLock(startup.lock, config.statePath, passedLock)) {
        // The lock's message names the path as it is; shown, it must be printable.
        startup.error = posix::Excerpt(*error, 2 * posix::kMaxPathShown);
        return std::nullopt;
    }
    return config;
}

// The board in this process.
SimStartup OpenHere(const GetEnv& getenv, int passedLock, WarningSink warn) {
    SimStartup startup;
    std::optional<SimBoardConfig> config = PrepareBoard(getenv, passedLock, startup);
    if (!config) {
        return startup;
    }
    if (startup.lock.Held()) {
        posix::RemoveStaleTemporaries(config->statePath);
    }
    config->warn = std::move(warn);
    OpenedSimBoard opened = LoadSimBoard(std::move(*config));
    startup.warnings.insert(startup.warnings.end(), opened.warnings.begin(), opened.warnings.end());
    startup.error = std::move(opened.error);
    if (SimBoard* board = opened.board.get()) {
        startup.save = [board] { return board->Save(); };
    }
    startup.board = std::move(opened.board);
    return startup;
}

// All that comes before the board, for a board that runs in tarvo-sim-helper: the state file
// judged, the lock taken, the trace opened once to be judged (its warnings given) and closed
// again.
SimStartup LockHere(const GetEnv& getenv) {
    SimStartup startup;
    if (const std::optional<SimBoardConfig> config = PrepareBoard(getenv, -1, startup)) {
        OpenSimTrace(*config, startup.warnings);
    }
    return startup;
}

}  // namespace

SimStartup OpenSimBoard(const GetEnv& getenv, const SimRoute& route, WarningSink warn) {
    const char* viaHelper = getenv("TARVO_SIM_HELPER");
    if (!route.selfExe || viaHelper == nullptr || std::string_view(viaHelper) != "1") {
        return OpenHere(getenv, route.passedLock, std::move(warn));
    }
    // The board itself runs in the helper; the lock stays held here and goes to the helper as
    // well.
    SimStartup startup = LockHere(getenv);
    if (!startup.error.empty()) {
        return startup;
    }
    hw::remote::SpawnSpec command;
    command.argv = {SimHelperPath(*route.selfExe)};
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
