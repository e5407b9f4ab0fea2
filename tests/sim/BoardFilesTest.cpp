// SPDX-License-Identifier: GPL-3.0-or-later
// The files beside the state file: a trace aimed at the board's own files, and what a save that
// was killed half way leaves behind.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "sim/StateFile.h"

namespace tarvo::sim::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Trace lines appended to the state file would make it unreadable at the next start; appended to
// the lock file they would hide the holder's pid.
TEST(BoardFilesTest, ATraceThatIsTheStateFileOrItsLockIsRefused) {
    struct Case {
        const char* name;
        bool stateExists;
        std::function<std::string(const TempDir&)> trace;
        std::string named;  // the board file the warning names
    };
    const Case cases[] = {
        {"the state file by its name", true, [](const TempDir& d) { return d / "board.json"; },
         "board.json"},
        {"the state file, not there yet", false, [](const TempDir& d) { return d / "board.json"; },
         "board.json"},
        {"the state file by another path", true,
         [](const TempDir& d) { return d.Path() + "/./sub/../board.json"; }, "board.json"},
        {"a hard link to the state file", true,
         [](const TempDir& d) {
             ::link((d / "board.json").c_str(), (d / "link").c_str());
             return d / "link";
         },
         "board.json"},
        {"the lock file", true, [](const TempDir& d) { return d / "board.json.lock"; },
         "board.json.lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeDirectory(dir / "sub");
        const std::string state = dir / "board.json";
        if (c.stateExists) {
            ASSERT_EQ(SaveStateFile(state, SerializeState(FactoryState())), std::nullopt);
        }
        const std::string trace = c.trace(dir);
        {
            SimStartup startup = OpenSimBoard(
                FakeEnvironment({{"TARVO_SIM_BOARD", state}, {"TARVO_SIM_TRACE", trace}}));
            ASSERT_EQ(startup.error, "");
            ASSERT_THAT(startup.warnings, ElementsAre(HasSubstr("is the board's own file")));
            EXPECT_THAT(startup.warnings[0],
                        HasSubstr(dir / c.named + "; running without a trace"));
            ASSERT_TRUE(startup.board->Enable().ok);
            startup.board->OutByte(0x70, 0x40);
        }
        EXPECT_EQ(LoadStateFile(state).error, "") << "the state file stays readable";
        EXPECT_TRUE(LoadStateFile(state).state);
    }
}

// Only the program's own pattern, of this user, as regular files: anything else that looks like
// it stays.
TEST(BoardFilesTest, StaleTemporaryFilesOfTheStateFileAreRemovedAtStart) {
    TempDir dir;
    const std::string state = dir / "board.json";
    ASSERT_EQ(SaveStateFile(state, SerializeState(FactoryState())), std::nullopt);
    const std::vector<std::string> stale = {".board.json.AbC123", ".board.json.zzzzzz"};
    const std::vector<std::string> kept = {
        ".board.json.AbC12",    // too short
        ".board.json.AbC1234",  // too long
        ".board.json.AbC-12",   // not mkstemp's letters
        ".other.json.AbC123",   // another file's
        "board.json.AbC123",    // no dot in front
        ".board.json.dir123",   // a directory
        ".board.json.lnk123",   // a symbolic link
    };
    for (const std::string& name : stale) {
        WriteFile(dir / name, "{\"cmos\": \"half");
    }
    for (const std::string& name : kept) {
        if (name.ends_with("dir123")) {
            MakeDirectory(dir / name);
        } else if (name.ends_with("lnk123")) {
            MakeSymlink(state, dir / name);
        } else {
            WriteFile(dir / name, "x");
        }
    }
    if (::geteuid() == 0) {  // someone else's file of the same pattern, in a shared directory
        WriteFile(dir / ".board.json.nobody", "x");
        ASSERT_EQ(::chown((dir / ".board.json.nobody").c_str(), 65534, 65534), 0);
    }
    const GetEnv env = FakeEnvironment({{"TARVO_SIM_BOARD", state}});
    auto first = std::make_unique<SimStartup>(OpenSimBoard(env));
    ASSERT_EQ(first->error, "");

    std::vector<std::string> expected = kept;
    expected.push_back("board.json");
    expected.push_back("board.json.lock");
    if (::geteuid() == 0) {
        expected.push_back(".board.json.nobody");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(DirectoryEntries(dir.Path()), expected);

    // A program that is refused the lock touches nothing: the holder may be saving right now.
    WriteFile(dir / ".board.json.Saving", "{\"cmos\": \"in progress");
    const SimStartup second = OpenSimBoard(env);
    EXPECT_THAT(second.error, HasSubstr("is using the board"));
    EXPECT_TRUE(FileExists(dir / ".board.json.Saving"));
}

// A path from the environment may hold anything; the messages that name it stay printable.
TEST(BoardFilesTest, MessagesShowTheBoardsPathsEscaped) {
    TempDir dir;
    const std::string forged = dir / "x\x1b]0;title\x07\nforged";
    WriteFile(forged, "a file where the state file's directory should be");
    const SimStartup startup =
        OpenSimBoard(FakeEnvironment({{"TARVO_SIM_BOARD", forged + "/board.json"}}));
    EXPECT_THAT(startup.error, HasSubstr("x\\x1b]0;title\\x07\\x0aforged"));
    for (const char c : startup.error) {
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);
    }
}

}  // namespace
}  // namespace tarvo::sim::test
