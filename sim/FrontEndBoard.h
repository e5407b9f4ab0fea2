// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace tarvo::sim {

// Where tarvo-sim-helper lies for a front end at `selfExe`: in the installed layout the front ends
// are /usr/bin/tarvo-sim and /usr/bin/tarvoctl and the helper /usr/libexec/tarvo/tarvo-sim-helper;
// the build tree keeps the same shape (a front end one directory below the build directory,
// the helper in libexec/tarvo/ of it).
std::string SimHelperPath(const std::string& selfExe);

// The helper's end: the descriptor number on which the lock is passed, and its option.
constexpr int kPassedLockFd = 3;
constexpr const char* kPassedLockOption = "--lock-fd=3";

}  // namespace tarvo::sim
