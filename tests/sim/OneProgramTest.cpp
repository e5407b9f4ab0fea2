// Two programs on one simulated board would interleave their index and data accesses and
// overwrite each other's state file: the second is refused before it touches anything.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "SimTestSupport.h"

namespace tarvo::sim::test {
namespace {

TEST(OneProgramTest, SecondProgramOnTheSameBoardIsRefusedUntilTheFirstEnds) {
    TempDir dir;
    const std::string state = dir / "nested/board.json";
    const std::string trace = dir / "trace.log";
    const GetEnv env = FakeEnvironment({{"TARVO_SIM_BOARD", state}, {"TARVO_SIM_TRACE", trace}});

    auto first = std::make_unique<SimStartup>(OpenSimBoardFromEnvironment(env));
    ASSERT_EQ(first->error, "");
    ASSERT_TRUE(first->board->Enable().ok);
    first->board->OutByte(0x70, 0x40);
    const std::string traced = ReadFile(trace);
    ASSERT_NE(traced, "");

    SimStartup second = OpenSimBoardFromEnvironment(env);
    EXPECT_EQ(second.error,
              "Another tarvo program (pid " + std::to_string(::getpid()) + ") is using the board.");
    EXPECT_FALSE(second.board);
    EXPECT_EQ(ReadFile(trace), traced);  // the second did not open the trace

    // Another board is another lock.
    SimStartup elsewhere =
        OpenSimBoardFromEnvironment(FakeEnvironment({{"TARVO_SIM_BOARD", dir / "other.json"}}));
    EXPECT_EQ(elsewhere.error, "");

    first.reset();  // saves, then lets go
    EXPECT_TRUE(FileExists(state));
    SimStartup third = OpenSimBoardFromEnvironment(env);
    EXPECT_EQ(third.error, "");
    EXPECT_TRUE(third.board);
}

}  // namespace
}  // namespace tarvo::sim::test
