// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimStartup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "posix/AtomicFile.h"
#include "posix/Excerpt.h"
#include "posix/RegularFile.h"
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

std::optional<std::string> TakeLock(posix::PidLock& lock, const std::string& statePath) {
    const std::string file = statePath + ".lock";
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
std::optional<SimBoardConfig> PrepareBoard(const GetEnv& getenv, SimStartup& startup) {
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
    // a refused path (a directory, a device, a pipe) gets nothing created next to it.
    if (ParsedState checked = LoadStateFile(config.statePath); !checked.error.empty()) {
        startup.error = std::move(checked.error);
        return std::nullopt;
    }
    if (auto error = TakeLock(startup.lock, config.statePath)) {
        // The lock's message names the path as it is; shown, it must be printable.
        startup.error = posix::Excerpt(*error, 2 * posix::kMaxPathShown);
        return std::nullopt;
    }
    return config;
}

}  // namespace

SimStartup OpenSimBoard(const GetEnv& getenv, WarningSink warn) {
    SimStartup startup;
    std::optional<SimBoardConfig> config = PrepareBoard(getenv, startup);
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

}  // namespace tarvo::sim
