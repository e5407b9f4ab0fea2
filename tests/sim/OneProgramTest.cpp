// SPDX-License-Identifier: GPL-3.0-or-later
// Two programs on one simulated board would interleave their index and data accesses and
// overwrite each other's state file: the second is refused before it touches anything.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "posix/PidLock.h"

namespace tarvo::sim::test {
namespace {

TEST(OneProgramTest, SecondProgramOnTheSameBoardIsRefusedUntilTheFirstEnds) {
    TempDir dir;
    const std::string state = dir / "nested/board.json";
    const std::string trace = dir / "trace.log";
    const GetEnv env = FakeEnvironment({{"TARVO_SIM_BOARD", state}, {"TARVO_SIM_TRACE", trace}});

    auto first = std::make_unique<SimStartup>(OpenSimBoard(env));
    ASSERT_EQ(first->error, "");
    ASSERT_TRUE(first->board->Enable().ok);
    first->board->OutByte(0x70, 0x40);
    const std::string traced = ReadFile(trace);
    ASSERT_NE(traced, "");

    SimStartup second = OpenSimBoard(env);
    EXPECT_EQ(second.error,
              "Another tarvo program (pid " + std::to_string(::getpid()) + ") is using the board.");
    EXPECT_FALSE(second.board);
    EXPECT_EQ(ReadFile(trace), traced);  // the second did not open the trace

    // Another board is another lock.
    SimStartup elsewhere = OpenSimBoard(FakeEnvironment({{"TARVO_SIM_BOARD", dir / "other.json"}}));
    EXPECT_EQ(elsewhere.error, "");

    first.reset();  // saves, then lets go
    EXPECT_TRUE(FileExists(state));
    SimStartup third = OpenSimBoard(env);
    EXPECT_EQ(third.error, "");
    EXPECT_TRUE(third.board);
}

// In a directory the user cannot write, a lock file that cannot be made lets the board run
// unlocked; a lock file that is there, the user's own and held by another program still refuses.
TEST(OneProgramTest, ALockHeldInADirectoryThatCannotBeWrittenStillRefuses) {
    constexpr uid_t kUser = 65534;  // root writes anywhere: the second program runs as nobody
    TempDir dir(::geteuid() == 0 ? TempDir::Reach::kOtherUsers : TempDir::Reach::kOwner);
    const std::string readOnly = MakeDirectory(dir / "ro");
    const std::string state = readOnly + "/board.json";
    posix::PidLock holder;
    ASSERT_EQ(holder.Take(state + ".lock"), std::nullopt);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        ASSERT_EQ(::chown((state + ".lock").c_str(), kUser, kUser), 0);
    }
    ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);

    const std::string error = RunInChild([&] {
        if (root && (::setgid(kUser) != 0 || ::setuid(kUser) != 0)) {
            return std::string("cannot run as nobody");
        }
        const SimStartup second = OpenSimBoard(FakeEnvironment({{"TARVO_SIM_BOARD", state}}));
        return second.board ? "the second program got a board beside the holder" : second.error;
    });
    ::chmod(readOnly.c_str(), 0700);
    EXPECT_EQ(error,
              "Another tarvo program (pid " + std::to_string(::getpid()) + ") is using the board.");
}

}  // namespace
}  // namespace tarvo::sim::test
