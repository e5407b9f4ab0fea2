// SPDX-License-Identifier: GPL-3.0-or-later
// The one opener of the simulated board for the programs: the lock file stays the state file
// owner's.
#include "sim/SimStartup.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "SimTestSupport.h"

namespace tarvo::sim::test {
namespace {

// A root run on a user's state file: the lock file it creates is the user's, and the user's next
// run is not locked out (as the state file itself stays the user's).
TEST(SimStartupTest, TheLockFileKeepsTheStateFilesOwner) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files away";
    }
    constexpr uid_t kUser = 65534;
    constexpr gid_t kGroup = 65534;
    TempDir dir(TempDir::Reach::kOtherUsers);  // the user must reach it
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const std::string state = dir / "board.json";
    {
        SimStartup created = OpenSimBoard(FakeEnvironment({{"TARVO_SIM_BOARD", state}}));
        ASSERT_TRUE(created.board);
        ASSERT_TRUE(created.board->Enable().ok);
    }
    ASSERT_EQ(::chown(state.c_str(), kUser, kGroup), 0);
    ::unlink((state + ".lock").c_str());  // root removed a stale lock

    {
        SimStartup root = OpenSimBoard(FakeEnvironment({{"TARVO_SIM_BOARD", state}}));
        ASSERT_EQ(root.error, "");
        struct stat lock {};
        ASSERT_EQ(::stat((state + ".lock").c_str(), &lock), 0);
        EXPECT_EQ(lock.st_uid, kUser);
        EXPECT_EQ(lock.st_gid, kGroup);
    }

    // The user's own next run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kGroup) != 0 || ::setuid(kUser) != 0) {
            ::_exit(10);
        }
        SimStartup user = OpenSimBoard(FakeEnvironment({{"TARVO_SIM_BOARD", state}}));
        ::_exit(user.error.empty() && user.board ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the owner is locked out";
}

}  // namespace
}  // namespace tarvo::sim::test
