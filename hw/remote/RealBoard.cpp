// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/remote/RealBoard.h"

#include <sys/wait.h>
#include <unistd.h>

#include "hw/remote/RemoteBackend.h"

namespace tarvo::hw::remote {

namespace {

// pkexec's exit statuses for the two ways authorisation fails.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

// Checked at Launch time, not at construction: the window may be started before the package
// is complete, and Enable is where reasons belong.
class CheckedLauncher : public HelperLauncher {
public:
    CheckedLauncher(bool root, HelperPaths paths) : root_(root), paths_(std::move(paths)) {}

    LaunchOutcome Launch() override {
        // Root starts the helper directly, so a missing pkexec matters only to other users. If
        // both programs are missing, pkexec is the one reported.
        if (!root_ && access(paths_.pkexec.c_str(), X_OK) != 0) {
            return {std::nullopt, "pkexec is missing: install the pkexec package"};
        }
        if (access(paths_.helper.c_str(), X_OK) != 0) {
            return {std::nullopt, "the port helper " + paths_.helper + " is missing"};
        }
        SpawnSpec command;
        command.env = std::vector<std::string>{};
        if (root_) {
            command.argv = {paths_.helper};
        } else {
            command.argv = {paths_.pkexec, paths_.helper};
            // Set only on this path: without pkexec in between, 126 or 127 would not be pkexec's
            // statuses and must not be explained as a failed authorisation.
            command.explain = ExplainPkexecExit;
        }
        // Kept as a member because ExplainEarlyExit asks it about the exit status after Launch has
        // returned.
        spawn_ = MakeSpawnLauncher(std::move(command));
        return spawn_->Launch();
    }

    std::string ExplainEarlyExit(int waitStatus) const override {
        // spawn_ is null until a Launch has passed both checks; until then the generic description
        // serves.
        return spawn_ ? spawn_->ExplainEarlyExit(waitStatus) : DescribeExit(waitStatus);
    }

private:
    bool root_;
    HelperPaths paths_;
    std::unique_ptr<HelperLauncher> spawn_;
};

}  // namespace

HelperPaths HelperPaths::Installed() {
    return {TARVO_PKEXEC_PATH, TARVO_HELPER_PATH};
}

std::string ExplainPkexecExit(int waitStatus) {
    // WEXITSTATUS has a meaning only after a normal exit, hence WIFEXITED first. A helper killed
    // by a signal falls through to DescribeExit.
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == kPkexecDismissed) {
        return "authentication for port access was dismissed";
    }
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == kPkexecNotAuthorised) {
        return "port access was not authorised (polkit refused it)";
    }
    return DescribeExit(waitStatus);
}

std::unique_ptr<HelperLauncher> MakeHelperLauncher(bool root, const HelperPaths& paths) {
    return std::make_unique<CheckedLauncher>(root, paths);
}

std::unique_ptr<PortBackend> MakeRealBoardBackend() {
    // The effective user id decides, since that is what port access depends on here: 0 selects the
    // direct start. Only objects are built at this point; the checks and the start wait for
    // Launch.
    return std::make_unique<RemoteBackend>(
        MakeHelperLauncher(geteuid() == 0, HelperPaths::Installed()));
}

}  // namespace tarvo::hw::remote
