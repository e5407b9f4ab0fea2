// SPDX-License-Identifier: GPL-3.0-or-later
// The one opener of the simulated board for tarvo-sim and tarvoctl --sim: whichever route, the
// lock is taken by the front end and held for the whole run, and the lock file stays the state
// file owner's.
#include "sim/FrontEndBoard.h"
#include "sim/SimStartup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "posix/PidLock.h"

namespace tarvo::sim::test {
namespace {

const std::string kHeldByUs =
    "Another tarvo program (pid " + std::to_string(::getpid()) + ") is using the board.";

// Whether some other open file holds the lock on `file` (flock locks belong to open files, so a
// fresh open stands for another program).
bool LockedByOther(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

TEST(FrontEndBoardTest, TheHelperIsFoundFromTheFrontEndsOwnPath) {
    EXPECT_EQ(SimHelperPath("/usr/bin/tarvoctl"), "/usr/bin/../libexec/tarvo/tarvo-sim-helper");
    EXPECT_EQ(SimHelperPath("/work/build/app/tarvo-sim"),
              "/work/build/app/../libexec/tarvo/tarvo-sim-helper");
}

// Both routes, first and second: the second program is refused before it starts anything, and
// the first holds the lock from the moment it is opened, before its helper exists.
TEST(FrontEndBoardTest, EveryRouteHoldsTheLockForTheWholeRun) {
    for (const bool firstViaHelper : {false, true}) {
        for (const bool secondViaHelper : {false, true}) {
            SCOPED_TRACE(std::string(firstViaHelper ? "helper" : "in-process") + " then " +
                         (secondViaHelper ? "helper" : "in-process"));
            TempDir dir;
            const std::string state = dir / "board.json";
            const auto env = [&](bool viaHelper) {
                std::map<std::string, std::string> vars = {{"TARVO_SIM_BOARD", state}};
                if (viaHelper) {
                    vars["TARVO_SIM_HELPER"] = "1";
                }
                return FakeEnvironment(vars);
            };
            auto first = std::make_unique<SimStartup>(
                OpenSimBoard(env(firstViaHelper), {.selfExe = "/nonexistent/bin/tarvoctl"}));
            ASSERT_EQ(first->error, "");
            ASSERT_TRUE(first->board);
            EXPECT_TRUE(LockedByOther(state + ".lock"));

            SimStartup second =
                OpenSimBoard(env(secondViaHelper), {.selfExe = "/nonexistent/bin/tarvoctl"});
            EXPECT_EQ(second.error, kHeldByUs);
            EXPECT_FALSE(second.board);

            first.reset();
            EXPECT_FALSE(LockedByOther(state + ".lock"));
        }
    }
}

// With the board in the helper, the front end builds none, but still judges the trace and says
// what is wrong with it before the helper starts.
TEST(FrontEndBoardTest, TheHelperRouteJudgesTheTraceWithoutABoard) {
    TempDir dir;
    const std::string state = dir / "board.json";
    const SimStartup startup = OpenSimBoard(FakeEnvironment({{"TARVO_SIM_BOARD", state},
                                                             {"TARVO_SIM_TRACE", state + ".lock"},
                                                             {"TARVO_SIM_HELPER", "1"}}),
                                            {.selfExe = "/nonexistent/bin/tarvoctl"});
    EXPECT_EQ(startup.error, "");
    EXPECT_TRUE(startup.board);
    EXPECT_FALSE(startup.save);
    EXPECT_TRUE(startup.lock.Held());
    EXPECT_THAT(startup.warnings,
                ::testing::ElementsAre(::testing::HasSubstr("is the board's own file")));
}

// What the helper gets on descriptor 3 must be the lock file itself, locked by the front end.
TEST(FrontEndBoardTest, ThePassedLockIsAdoptedOnlyWhenItIsTheRealOne) {
    TempDir dir;
    const std::string state = dir / "board.json";
    const GetEnv env = FakeEnvironment({{"TARVO_SIM_BOARD", state}});
    // Descriptor 3 is the helper's: keep the front end's lock off it.
    const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::dup2(placeholder, kPassedLockFd), kPassedLockFd);
    posix::PidLock frontEnd;
    ASSERT_EQ(frontEnd.Take(state + ".lock"), std::nullopt);
    ASSERT_NE(frontEnd.Fd(), kPassedLockFd);
    if (placeholder != kPassedLockFd) {
        ::close(placeholder);
    }

    struct Case {
        const char* name;
        std::function<int()> descriptor;
        std::string error;
    };
    const Case cases[] = {
        {"the front end's own descriptor", [&] { return ::dup(frontEnd.Fd()); }, ""},
        {"another file",
         [&] {
             WriteFile(dir / "other", "x");
             return ::open((dir / "other").c_str(), O_RDWR | O_CLOEXEC);
         },
         "The lock descriptor 3 is not the lock file " + state + ".lock."},
        {"the lock file, opened anew without the lock",
         [&] { return ::open((state + ".lock").c_str(), O_RDWR | O_CLOEXEC); },
         "The lock file " + state + ".lock was passed on without its lock."},
        {"nothing", [] { return -1; }, "The lock descriptor 3 is not open."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = c.descriptor();
        // The helper finds it as descriptor 3.
        if (fd >= 0 && fd != kPassedLockFd) {
            ASSERT_EQ(::dup2(fd, kPassedLockFd), kPassedLockFd);
            ::close(fd);
        } else if (fd < 0) {
            ::close(kPassedLockFd);
        }
        SimStartup helper = OpenSimBoard(env, {.passedLock = kPassedLockFd});
        EXPECT_EQ(helper.error, c.error);
        EXPECT_EQ(static_cast<bool>(helper.board), c.error.empty());
        EXPECT_EQ(helper.lock.Held(), c.error.empty());
    }
}

// A root run on a user's state file: the lock file it creates is the user's, and the user's next
// run is not locked out (as the state file itself stays the user's).
TEST(FrontEndBoardTest, TheLockFileKeepsTheStateFilesOwner) {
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
