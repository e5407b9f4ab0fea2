#pragma once

#include <string>

#include "sim/SimStartup.h"

namespace tarvo::sim {

// Where tarvo-sim-helper lies for a front end at `selfExe`: in the installed layout the front ends
// are /usr/bin/tarvo-sim and /usr/bin/tarvoctl and the helper /usr/libexec/tarvo/tarvo-sim-helper;
// the build tree keeps the same shape (a front end one directory below the build directory,
// the helper in libexec/tarvo/ of it).
std::string SimHelperPath(const std::string& selfExe);

// The simulated board for a front end (tarvo-sim, tarvoctl --sim), configured by its TARVO_SIM_*
// environment: in this process, or with TARVO_SIM_HELPER=1 in tarvo-sim-helper, the real board's
// route. Either way the state file and trace are checked here first and the board's lock is
// taken here and held in the result's `lock` for the whole run; the helper is handed the locked
// descriptor, so no other program can come in between. `selfExe`: this program's executable, as
// /proc/self/exe names it.
// `warn`: as for OpenSimBoardFromEnvironment.
SimStartup OpenSimBoardForFrontEnd(const GetEnv& getenv, const std::string& selfExe,
                                   WarningSink warn = {});

// The helper's end: the descriptor number on which the lock is passed, and its option.
constexpr int kPassedLockFd = 3;
constexpr const char* kPassedLockOption = "--lock-fd=3";

}  // namespace tarvo::sim
