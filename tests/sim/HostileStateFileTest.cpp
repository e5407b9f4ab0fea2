// SPDX-License-Identifier: GPL-3.0-or-later
// State files as users and their tools break them: none may crash the program, stall its start
// or leave the file changed, and the error is one short printable line naming the file.
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>

#include "SimTestSupport.h"
#include "hw/PortIo.h"
#include "posix/JsonCheck.h"
#include "sim/StateFile.h"

namespace tarvo::sim::test {
namespace {

using ::testing::HasSubstr;

constexpr std::uint64_t kGigabyte = 1024ull * 1024 * 1024;

std::string Factory() {
    return SerializeState(FactoryState());
}

// The factory file with `insert` placed right after its opening brace.
std::string FactoryWithFirst(const std::string& insert) {
    return "{" + insert + "," + Factory().substr(1);
}

std::string FactoryWithReplaced(const std::string& from, const std::string& to) {
    std::string text = Factory();
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

std::string Repeat(const std::string& part, std::size_t times) {
    std::string text;
    text.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

std::string CelsiusKey() {
    const std::string text = Factory();
    const std::size_t key = text.find("\"celsius\": ");
    return text.substr(key, text.find(',', key) - key);
}

// Everything that would show that a file was touched.
struct FileSnapshot {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    off_t size = 0;
    ino_t inode = 0;
    std::string text;  // regular files of modest size only

    bool operator==(const FileSnapshot&) const = default;
};

FileSnapshot Snapshot(const std::string& path) {
    FileSnapshot s;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return s;
    }
    s = {true, info.st_mode, info.st_uid, info.st_gid, info.st_size, info.st_ino, {}};
    if (S_ISREG(info.st_mode) && info.st_size < 4 * 1024 * 1024) {
        s.text = ReadFile(path);
    }
    return s;
}

void MakeSparse(const std::string& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

bool PrintableLine(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

struct HostileCase {
    const char* name;
    // Puts the fixture in place and returns the path to hand to the program.
    std::function<std::string(const TempDir&)> make;
    std::string expected;  // part of the error
    std::uint64_t limit = kMaxStateFileBytes;
};

std::function<std::string(const TempDir&)> Text(const std::string& text) {
    return [text](const TempDir& dir) {
        WriteFile(dir / "board.json", text);
        return dir / "board.json";
    };
}

using HostileStateFileTest = SimBoardTest;

TEST_F(HostileStateFileTest, RefusedAtOnceInOneShortLineAndLeftAsItWas) {
    const std::string longString(20000, 'a');
    const HostileCase cases[] = {
        {"huge number under an ignored key", Text(FactoryWithFirst("\"note\": 1e999")),
         "number overflow"},
        {"huge negative temperature",
         Text(FactoryWithReplaced(CelsiusKey(), "\"celsius\": -1e999")), "number overflow"},
        {"400-digit integer", Text(FactoryWithFirst("\"n\": 1" + std::string(399, '7'))),
         "number overflow"},
        {"3 GB sparse file",
         [](const TempDir& dir) {
             MakeSparse(dir / "board.json", 3 * kGigabyte);
             return dir / "board.json";
         },
         "holds 3221225472 bytes, more than a state file may (1048576 bytes)"},
        {"valid file one byte over a lowered limit", Text(Factory()), "more than a state file may",
         Factory().size() - 1},
        {"unterminated long string", Text("{\"cmos\": \"" + longString), "missing closing quote"},
        {"long string of bytes that are not text",
         Text("{\"cmos\": \"\x01\x80\xff" + longString + "\x1b[2J"), "not valid JSON"},
        {"long number", Text("{\"cmos\": -" + std::string(20000, '1') + "x}"), "not valid JSON"},
        {"too many small values", Text("[" + Repeat("0,", posix::kMaxJsonValues) + "0]"),
         "holds more than " + std::to_string(posix::kMaxJsonValues) + " JSON values"},
        {"deep nesting", Text(Repeat("[", 100) + Repeat("]", 100)),
         "nests JSON values more than " + std::to_string(posix::kMaxJsonDepth) + " deep"},
        {"NUL byte then garbage", Text(Factory() + std::string(1, '\0') + "garbage"),
         "a NUL byte at byte " + std::to_string(Factory().size() + 1)},
        {"garbage without a NUL byte", Text(Factory() + "garbage"), "not valid JSON"},
        {"named pipe", [](const TempDir& dir) { return MakeFifo(dir / "board.json"); },
         "is a named pipe (FIFO), not a regular file"},
        {"trailing slash on a missing name", [](const TempDir& dir) { return dir / "x/"; },
         "names a directory"},
        {"trailing slash on an existing file",
         [](const TempDir& dir) {
             WriteFile(dir / "board.json", Factory());
             return dir / "board.json/";
         },
         "names a directory"},
        {"ends in a dot", [](const TempDir& dir) { return dir / "."; }, "names a directory"},
        {"existing directory", [](const TempDir& dir) { return MakeDirectory(dir / "board.json"); },
         "is a directory"},
        {"symbolic link to a valid file",
         [](const TempDir& dir) {
             WriteFile(dir / "real.json", Factory());
             return MakeSymlink("real.json", dir / "board.json");
         },
         "is a symbolic link"},
        {"device", [](const TempDir&) { return std::string("/dev/null"); },
         "is a device, not a regular file"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        const std::string path = c.make(caseDir);
        const std::vector<std::string> entries = DirectoryEntries(caseDir.Path());
        const FileSnapshot before = Snapshot(path);

        const ParsedState loaded = LoadStateFile(path, c.limit);
        EXPECT_FALSE(loaded.state);
        EXPECT_THAT(loaded.error, HasSubstr("state file " + path));
        EXPECT_THAT(loaded.error, HasSubstr(c.expected));
        EXPECT_LT(loaded.error.size(), path.size() + 300) << loaded.error.substr(0, 400);
        EXPECT_TRUE(PrintableLine(loaded.error)) << loaded.error.substr(0, 400);

        if (c.limit == kMaxStateFileBytes) {
            SimStartup startup = OpenSimBoard(
                FakeEnvironment({{"TARVO_SIM_BOARD", path}, {"HOME", caseDir / "home"}}));
            EXPECT_FALSE(startup.board);
            EXPECT_EQ(startup.error, loaded.error);
        }
        EXPECT_EQ(Snapshot(path), before) << "the file was changed";
        EXPECT_EQ(DirectoryEntries(caseDir.Path()), entries) << "something was created";
    }
}

TEST_F(HostileStateFileTest, WhatIsNotRefused) {
    const struct {
        const char* name;
        std::function<std::string(const TempDir&)> make;
        std::uint64_t limit;
    } cases[] = {
        {"valid file exactly at a lowered limit", Text(Factory()), Factory().size()},
        {"ordinary file after a linked directory",
         [](const TempDir& dir) {
             WriteFile(MakeDirectory(dir / "real") + "/board.json", Factory());
             return MakeSymlink("real", dir / "linked") + "/board.json";
         },
         kMaxStateFileBytes},
        {"missing file under a missing directory",
         [](const TempDir& dir) { return dir / "no/such/board.json"; }, kMaxStateFileBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        const ParsedState loaded = LoadStateFile(c.make(caseDir), c.limit);
        EXPECT_EQ(loaded.error, "");
    }
}

// A state file that fits the size limit but needs more memory to hold than the process may take
// (a tight ulimit -v): refused like any other unreadable file, not an abort. The allocation limit
// applies to a child process of its own; AddressSanitizer reserves far more address space than
// any such limit allows.
TEST_F(HostileStateFileTest, NotEnoughMemoryIsAnErrorNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
#else
    // Reading takes the file's size once, checking it takes the long string's size again.
    const std::string text =
        FactoryWithFirst("\"note\": \"" + std::string(kMaxStateFileBytes - 20000, 'n') + "\"");
    ASSERT_LE(text.size(), kMaxStateFileBytes);
    WriteFile(StatePath(), text);
    const FileSnapshot before = Snapshot(StatePath());

    const std::string error = RunInChild([this] {
        // Large blocks straight from the system, so that the limit holds them and no free heap
        // left over from earlier tests does.
        ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
        ::malloc_trim(0);
        std::uint64_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const auto bytes = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        const rlimit limit{bytes + kMaxStateFileBytes * 3 / 2, bytes + kMaxStateFileBytes * 3 / 2};
        ::setrlimit(RLIMIT_AS, &limit);
        return LoadStateFile(StatePath()).error;
    });
    EXPECT_EQ(error, "state file " + StatePath() + " cannot be read: not enough memory");
    EXPECT_EQ(Snapshot(StatePath()), before);
#endif
}

// One run as root on a user's file must not take the file away from the user.
TEST_F(HostileStateFileTest, ReplacementKeepsTheOwnerSoTheUserCanStillRead) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another owner needs root";
    }
    constexpr uid_t kUser = 4321;
    constexpr gid_t kGroup = 4322;
    // Where the user can reach it: the test's own temporary directory may be in root's home.
    const TempDir usersDir(TempDir::Reach::kOtherUsers);
    const std::string state = usersDir / "board.json";
    ASSERT_EQ(::chown(usersDir.Path().c_str(), kUser, kGroup), 0);
    WriteFile(state, Factory());
    ASSERT_EQ(::chown(state.c_str(), kUser, kGroup), 0);

    SimBoardConfig config = Config();
    config.statePath = state;
    OpenEnabled(std::move(config));
    io->WriteClockRegister(0x401F);
    ASSERT_TRUE(board->Save());
    board.reset();

    struct stat info {};
    ASSERT_EQ(::stat(state.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kUser);
    EXPECT_EQ(info.st_gid, kGroup);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // The user's own next run reads it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUser) != 0) {
            ::_exit(2);
        }
        const ParsedState loaded = LoadStateFile(state);
        ::_exit(loaded.state && loaded.state->clockWord == 0x401F ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become the user; 1: the user cannot read";
}

}  // namespace
}  // namespace tarvo::sim::test
