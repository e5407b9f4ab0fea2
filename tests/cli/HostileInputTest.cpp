// SPDX-License-Identifier: GPL-3.0-or-later
// Command lines and profiles as an adversarial script author or a broken disk would give them:
// every refusal is exit status 1, nothing reaches the board, and stderr holds lines in the
// program's voice only: each one begins "tarvoctl: ", is printable and bounded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TarvoctlFixture.h"
#include "cli/Profile.h"
#include "posix/Excerpt.h"

namespace tarvo::cli::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// What every message on stderr must look like, whatever the input.
void ExpectOwnVoice(const std::string& err) {
    std::size_t start = 0;
    while (start < err.size()) {
        const std::size_t end = err.find('\n', start);
        ASSERT_NE(end, std::string::npos)
            << "the last line is not ended: " << err.substr(start, 80);
        const std::string line = err.substr(start, end - start);
        EXPECT_TRUE(line.starts_with("tarvoctl: ")) << line.substr(0, 200);
        // The bound on a message (1500 characters), the name before it and the "..." of a cut.
        EXPECT_LE(line.size(), std::string("tarvoctl: ").size() + 1500 + 3);
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            ASSERT_TRUE(byte >= 0x20 && byte < 0x7F)
                << "raw byte " << static_cast<int>(byte) << " in " << line.substr(0, 200);
        }
        start = end + 1;
    }
}

std::string Nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The cases found by the adversarial runs, as they were given.
struct LineCase {
    std::vector<std::string> args;  // after --sim
    std::string message;            // part of stderr
};

TEST_F(Tarvoctl, HostileCommandLinesAreRefusedInOneLineEach) {
    const std::string forged = "logo=\x1b[2J\napplied logo=disabled";
    const std::string huge = "cpu-clock=" + std::string(100 * 1024, '9');
    const LineCase cases[] = {
        {{"monitor", "--interval", "nan"},
         "--interval: \"nan\" is not a number of seconds from 0.1 to 86400"},
        {{"monitor", "--interval", "1e20"}, "\"1e20\" is not a number of seconds"},
        {{"monitor", "--interval", "1e300"}, "\"1e300\" is not a number of seconds"},
        {{"monitor", "--interval", "inf"}, "\"inf\" is not a number of seconds"},
        {{"monitor", "--interval", "0.05"}, "\"0.05\" is not a number of seconds"},
        {{"monitor", "--interval", "86401"}, "\"86401\" is not a number of seconds"},
        {{"monitor", "--count", "0"}, "--count: \"0\" is not a whole number of samples from 1"},
        {{"monitor", "--count", "abc"}, "--count: \"abc\" is not a whole number of samples"},
        {{"monitor", "--count", "99999999999999999999"}, "is not a whole number of samples"},
        {{"bogus"}, "unknown command \"bogus\"; the commands are status, monitor, set, apply"},
        {{"set", "--fan=low"}, "KEY=VALUE, written without dashes, e.g. fan=low"},
        {{"set", forged}, "logo=\\x1b[2J\\x0aapplied logo=disabled"},
        {{"set", huge}, "cpu-clock=999999"},
        {{"set", "cpu-clock=18446744073709551615"}, "cpu-clock=18446744073709551615"},
        {{"apply", "/tmp"}, "is a directory"},
        {{"monitor", "--format", "prometheus"}, "monitor --format prometheus needs --output FILE"},
        {{"monitor", "--output", "x.prom"}, "monitor --format prometheus needs --output FILE"},
        {{"status", "--output", "x.prom"}, "--output is for --format prometheus"},
        // --json is --format json: given beside --format it is refused, whichever comes first.
        {{"status", "--json", "--format", "prometheus"}, "tarvoctl: --format excludes --json\n"},
        {{"status", "--format", "prometheus", "--json", "--output", "x.prom"},
         "tarvoctl: --format excludes --json\n"},
        {{"status", "--json", "--format", "json"}, "tarvoctl: --format excludes --json\n"},
        {{"status", "--format", "\x1b]0;title\x07"}, "\\x1b]0;title\\x07"},
    };
    for (const LineCase& c : cases) {
        std::vector<std::string> args = {"--sim"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(posix::Excerpt(::testing::PrintToString(args), 200));
        const Result r = Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_THAT(r.err, Not(HasSubstr("=-1")));
        ExpectOwnVoice(r.err);
        EXPECT_THAT(NewTrace(), IsEmpty());
    }
}

struct ProfileCase {
    const char* name;
    // Makes the profile at the path given; returns the path to apply.
    std::function<std::string(const std::string&)> make;
    std::string message;
};

std::string Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST_F(Tarvoctl, HostileProfilesAreRefusedWithoutWaitingOrEchoingThem) {
    const std::string fifty = std::to_string(50 * 1024 * 1024);
    const ProfileCase cases[] = {
        {"a directory", [](const std::string& p) { return sim::test::MakeDirectory(p); },
         "is a directory"},
        {"a named pipe", [](const std::string& p) { return sim::test::MakeFifo(p); },
         "is a named pipe (FIFO), not a regular file"},
        {"a symbolic link",
         [](const std::string& p) {
             Write(p + ".real", R"({"fan": "low"})");
             return sim::test::MakeSymlink(p + ".real", p);
         },
         "is a symbolic link"},
        {"nested 100,000 levels deep",
         [](const std::string& p) { return Write(p, Nested(100000)); },
         "more than a profile may (65536 bytes)"},
        {"nested 50,000 levels deep", [](const std::string& p) { return Write(p, Nested(50000)); },
         "more than a profile may"},
        {"nested 33 levels deep",
         [](const std::string& p) { return Write(p, "{\"x\": " + Nested(32) + "}"); },
         "nests JSON values more than 32 deep"},
        {"a 50 MB array under an unknown key",
         [](const std::string& p) {
             std::string text = "{\"x\": [";
             text.reserve(50 * 1024 * 1024 + 16);
             while (text.size() < 50 * 1024 * 1024) {
                 text += "0,";
             }
             return Write(p, text + "0]}");
         },
         "more than a profile may"},
        {"a 50 MB string under an unknown key",
         [](const std::string& p) {
             return Write(p, "{\"x\": \"" + std::string(50 * 1024 * 1024, 'A') + "\"}");
         },
         "more than a profile may"},
        {"a key given twice",
         [](const std::string& p) { return Write(p, R"({"fan":"low","fan":"high"})"); },
         "names the key \"fan\" twice in one object"},
        {"a NUL byte",
         [](const std::string& p) {
             return Write(p, std::string(R"({"fan":"low"})") + '\0' + R"({"fan":"high"})");
         },
         "a NUL byte at byte 14"},
        {"too many values",
         [](const std::string& p) {
             std::string text = "[";
             for (int i = 0; i < 10001; ++i) {
                 text += "0,";
             }
             return Write(p, text + "0]");
         },
         "holds more than 10000 JSON values"},
        {"an escape sequence in a key",
         [](const std::string& p) { return Write(p, "{\"\\u001b[2Jfan\": 1.5}"); },
         "\\x1b[2Jfan: the value must be a string or a whole number"},
        {"an escape sequence in a value",
         [](const std::string& p) {
             return Write(p, "{\"logo\": \"\\u001b[2J\\napplied logo=disabled\"}");
         },
         "logo=\\x1b[2J\\x0aapplied logo=disabled"},
        {"a number no word holds",
         [](const std::string& p) { return Write(p, R"({"cpu-clock": 18446744073709551615})"); },
         "cpu-clock=18446744073709551615"},
        {"a long unknown key",
         [](const std::string& p) {
             return Write(p, "{\"" + std::string(60000, 'k') + "\": true}");
         },
         "kkk..."},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(dir / "profile.json");
        const Result r = Run({"--sim", "apply", path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_THAT(r.err, HasSubstr("tarvoctl: nothing was written\n"));
        EXPECT_LT(r.err.size(), 2000U);
        ExpectOwnVoice(r.err);
        EXPECT_THAT(NewTrace(), IsEmpty());
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

// A file in /proc gives its size as 0 and then reads as much as it holds: a profile that grew
// while it was read, without racing a writer.
TEST(ReadProfileTest, AProfileThatGrowsWhileReadIsRefusedWithTheBound) {
    const ProfileArguments read = ReadProfile("/proc/self/status", 100);
    EXPECT_THAT(read.keyValues, IsEmpty());
    EXPECT_EQ(read.error,
              "profile /proc/self/status grew past the 100 bytes a profile may hold while it was "
              "read");
}

// Bounded and seeded: profiles built from good and bad entries, then with bytes changed at
// random. Whatever the result, the profile is either applied exactly as `set` with what it says
// (the same accesses reach the board), or refused with nothing sent; stderr stays in the
// program's voice.
TEST_F(Tarvoctl, RandomlyDamagedProfilesApplyWhollyOrNotAtAll) {
    const std::vector<std::string> entries = {
        R"("fan": "low")",
        R"("fan": "HIGH")",
        R"("cpu-voltage": 1350)",
        R"("cpu-voltage": "1375")",
        R"("memory-voltage": "+40")",
        R"("logo": "disabled")",
        R"("cpu-clock": 240)",
        R"("cpu-clock": 386)",
        R"("lan": true)",
        R"("speed": 1)",
        R"("vga-clock": 550)",
        R"("fan": "loud")",
    };
    std::mt19937 random(20261216);
    constexpr char kBytes[] = "{}[]\":,\\ 0123456789abcdefnul+-.\x00\x1b\xff\n";
    const std::string bytes(kBytes, sizeof kBytes - 1);  // the NUL among them too
    int refused = 0;
    int applied = 0;
    for (int round = 0; round < 300; ++round) {
        std::string text = "{";
        const int count = static_cast<int>(random() % 4);
        for (int i = 0; i < count; ++i) {
            text += (i == 0 ? "" : ", ") + entries[random() % entries.size()];
        }
        text += "}";
        // A third of the profiles get a byte or two changed.
        for (int i = random() % 3 == 0 ? 1 + static_cast<int>(random() % 2) : 0; i > 0; --i) {
            text[random() % text.size()] = bytes[random() % bytes.size()];
        }
        SCOPED_TRACE(posix::Excerpt(text));
        Write(dir / "profile.json", text);
        std::remove(StatePath().c_str());
        NewTrace();
        const Result r = Run({"--sim", "apply", dir / "profile.json"});
        ExpectOwnVoice(r.err);
        const std::vector<std::string> trace = NewTrace();
        if (r.status != 0) {
            EXPECT_EQ(r.status, 1);
            EXPECT_THAT(trace, IsEmpty());
            EXPECT_THAT(r.err, HasSubstr("nothing was written"));
            ++refused;
            continue;
        }
        // Accepted: it is a JSON object of strings and whole numbers; set with the same
        // arguments sends the same accesses.
        std::vector<std::string> args = {"--sim", "set"};
        for (const std::string& line : sim::test::Lines(r.out)) {
            if (line.starts_with("applied ")) {
                args.push_back(line.substr(8));
            }
        }
        if (args.size() == 2) {
            EXPECT_EQ(r.out, "nothing to apply\n");
            continue;
        }
        ++applied;
        std::remove(StatePath().c_str());
        const Result again = Run(args);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(NewTrace(), trace);
    }
    // Both outcomes came up often enough for the comparison to mean something.
    EXPECT_GT(refused, 30);
    EXPECT_GT(applied, 30);
}

}  // namespace
}  // namespace tarvo::cli::test
