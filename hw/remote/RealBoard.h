// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "hw/PortBackend.h"
#include "hw/remote/HelperLauncher.h"

namespace tarvo::hw::remote {

// The real board's backend for programs that run as the user: port access lives in
// `tarvo-helper`, started through pkexec when this process is not root and directly when it is.
// Nothing starts before Enable(); every reason the helper could not be started or refused
// access is Enable's reason line.
std::unique_ptr<PortBackend> MakeRealBoardBackend();

// Where the pieces are; the defaults are the installed paths.
struct HelperPaths {
    std::string pkexec;
    std::string helper;
    static HelperPaths Installed();
};

// How MakeRealBoardBackend starts the helper, for `root` or not. The helper gets an empty
// environment and no arguments: nothing of the user's reaches it. Checks that pkexec and the
// helper exist before anything is started, so that each gets its own reason line.
std::unique_ptr<HelperLauncher> MakeHelperLauncher(bool root, const HelperPaths& paths);

// What pkexec's own exit statuses mean before the helper could answer.
std::string ExplainPkexecExit(int waitStatus);

}  // namespace tarvo::hw::remote
