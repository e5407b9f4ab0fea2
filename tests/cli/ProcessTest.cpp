// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself, as a script or the boot unit runs it: the simulated board from its
// environment, monitor ended by a signal or a reader that goes away, and the real board's route
// when there is no board service.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "tests/sim/SimTestSupport.h"

namespace tarvo::cli::test {
namespace {

using sim::test::FileExists;
using sim::test::Lines;
using sim::test::ReadFile;
using sim::test::TempDir;

class TarvoctlProcess : public ::testing::Test {
protected:
    // Starts tarvoctl with `args` and only `env` as its environment; stdout comes through a pipe,
    // stderr goes to a file (Err()). With `asUser`, as that user and group (needs root).
    void Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               std::optional<uid_t> asUser = std::nullopt) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            const int err = ::open(ErrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            ::dup2(err, STDERR_FILENO);
            ::close(fds[0]);
            if (asUser && (::setgid(*asUser) != 0 || ::setuid(*asUser) != 0)) {
                ::_exit(126);
            }
            if (fileSizeLimit) {
                const rlimit limit{*fileSizeLimit, *fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            // The test's own signal dispositions and mask must not decide what the program does.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGXFSZ, SIG_DFL);
            std::vector<std::string> strings = {program};
            strings.insert(strings.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& s : strings) {
                argv.push_back(s.data());
            }
            argv.push_back(nullptr);
            std::vector<std::string> envStrings;
            for (const auto& [name, value] : env) {
                envStrings.push_back(name + "=" + value);
            }
            std::vector<char*> envp;
            for (std::string& s : envStrings) {
                envp.push_back(s.data());
            }
            envp.push_back(nullptr);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }

    // Reads until `lines` whole lines have arrived, or the output ends.
    std::string ReadLines(std::size_t lines) {
        std::string text;
        char c = 0;
        while (std::count(text.begin(), text.end(), '\n') < static_cast<long>(lines) &&
               ::read(out_, &c, 1) == 1) {
            text += c;
        }
        return text;
    }

    std::string ErrPath() const { return dir / "stderr.txt"; }
    std::string Err() const { return FileExists(ErrPath()) ? ReadFile(ErrPath()) : ""; }

    std::string ReadRest() {
        std::string text;
        char buf[256];
        ssize_t n = 0;
        while ((n = ::read(out_, buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        }
        return text;
    }

    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }

    std::optional<rlim_t> fileSizeLimit;  // ulimit -f, in bytes
    std::string program = TARVOCTL_PATH;  // what Start runs
    sim::test::TempDir dir;
    pid_t pid_ = -1;
    int out_ = -1;
};

// Ctrl-C, kill, a closed terminal (SIGHUP) and Ctrl-\ (SIGQUIT) alike: a last whole line.
TEST_F(TarvoctlProcess, MonitorEndsCleanlyOnEveryTerminationSignal) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        const std::string board = dir / ("board-" + std::to_string(signal) + ".json");
        Start({"--sim", "monitor", "--interval", "0.1", "--format", "csv"},
              {{"TARVO_SIM_BOARD", board}});
        const std::string first = ReadLines(3);
        ASSERT_EQ(Lines(first).size(), 3U) << first;
        ::kill(pid_, signal);
        const std::string rest = ReadRest();
        EXPECT_EQ(Wait(), 0);
        const std::string all = first + rest;
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back(), '\n') << "the last line is complete";
        for (const std::string& line : Lines(all)) {
            EXPECT_EQ(std::count(line.begin(), line.end(), ','), 7) << line;
        }
        EXPECT_TRUE(FileExists(board)) << "the board saved its state on the way out";
    }
}

TEST_F(TarvoctlProcess, MonitorEndsWhenItsReaderGoesAway) {
    const std::string board = dir / "board.json";
    Start({"--sim", "monitor", "--interval", "0.1"}, {{"TARVO_SIM_BOARD", board}});
    ASSERT_EQ(Lines(ReadLines(2)).size(), 2U);
    ::close(out_);  // as `tarvoctl monitor | head -2` does
    out_ = -1;
    EXPECT_EQ(Wait(), 0);
    EXPECT_TRUE(FileExists(board)) << "the board saved its state on the way out";
}

TEST_F(TarvoctlProcess, SimulatedBoardFollowsItsEnvironment) {
    const std::string board = dir / "board.json";
    const std::string trace = dir / "trace.log";
    Start({"--sim", "set", "fan=low"}, {{"TARVO_SIM_BOARD", board}, {"TARVO_SIM_TRACE", trace}});
    EXPECT_EQ(ReadRest(), "applied fan=low\n");
    EXPECT_EQ(Wait(), 0);
    EXPECT_EQ(Lines(ReadFile(trace)).size(), 7U);
    EXPECT_THAT(ReadFile(board), ::testing::HasSubstr("\"cmos\""));

    Start({"set", "--sim", "fan=high"}, {{"TARVO_SIM_BOARD", board},
                                         {"TARVO_SIM_TRACE", trace},
                                         {"TARVO_SIM_PORT_ACCESS", "denied"}});
    EXPECT_EQ(ReadRest(), "");
    EXPECT_EQ(Wait(), 2);
    EXPECT_EQ(Lines(ReadFile(trace)).size(), 7U) << "nothing reached the board";
}

// A set while a monitor runs would be undone by the monitor's write-back at its end: the second
// program is refused while the first runs, and the board keeps the first's state.
TEST_F(TarvoctlProcess, ASetDuringAMonitorIsRefused) {
    const std::map<std::string, std::string> env = {{"TARVO_SIM_BOARD", dir / "board.json"}};
    // As the report had it: `tarvoctl --sim monitor --count 3 &`, then a set.
    Start({"--sim", "monitor", "--count", "3"}, env);
    ASSERT_EQ(Lines(ReadLines(1)).size(), 1U);
    const pid_t monitor = pid_;
    const int monitorOut = out_;
    pid_ = -1;
    Start({"--sim", "set", "cpu-clock=240"}, env);
    EXPECT_EQ(ReadRest(), "");
    EXPECT_EQ(Wait(), 2);
    EXPECT_EQ(Err(), "tarvoctl: Another tarvo program (pid " + std::to_string(monitor) +
                         ") is using the board.\n");
    pid_ = monitor;
    out_ = monitorOut;
    ReadRest();
    EXPECT_EQ(Wait(), 0);

    Start({"--sim", "status", "--json"}, env);
    const std::string status = ReadRest();
    EXPECT_THAT(status, ::testing::HasSubstr("\"cpu_clock_mhz\":200,"));
    EXPECT_THAT(status, ::testing::HasSubstr("\"cpu_clock_target_mhz\":200}"));
    EXPECT_EQ(Wait(), 0);
}

// In a directory the user cannot write, no lock can be made, and none is needed: nobody can
// replace the state file there. The board runs from the file and says once that it is not saved.
TEST_F(TarvoctlProcess, AnUnwritableDirectoryRunsUnsaved) {
    // Root writes anywhere: as root the runs below are nobody's, in a directory nobody can
    // enter, with a copy of tarvoctl nobody can run (the build tree may be in a private home).
    const bool root = ::geteuid() == 0;
    const TempDir place(root ? TempDir::Reach::kOtherUsers : TempDir::Reach::kOwner);
    std::optional<uid_t> user;
    const std::string board = place / "ro/board.json";
    Start({"--sim", "set", "fan=low"}, {{"TARVO_SIM_BOARD", board}});
    ASSERT_EQ(Wait(), 0);
    const std::string saved = ReadFile(board);
    if (root) {
        user = 65534;
        ASSERT_EQ(::chmod(place.Path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(board.c_str(), 0644), 0);
        program = place / "tarvoctl";
        std::filesystem::copy_file(TARVOCTL_PATH, program);
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        Start({"--version"}, {}, user);
        ReadRest();
        if (Wait() == 127) {
            GTEST_SKIP() << "nobody cannot run " << program << " (" << place.Path()
                         << " is on a file system mounted noexec?)";
        }
    }
    ASSERT_EQ(::chmod((place / "ro").c_str(), 0555), 0);
    ::unlink((board + ".lock").c_str());  // gone with a reboot, say

    Start({"--sim", "status"}, {{"TARVO_SIM_BOARD", board}}, user);
    EXPECT_THAT(ReadRest(), ::testing::HasSubstr("CPU fan speed"));
    EXPECT_EQ(Wait(), 0) << Err();
    EXPECT_THAT(Err(), ::testing::HasSubstr("without saving"));
    EXPECT_EQ(Lines(Err()).size(), 1U) << Err();
    EXPECT_EQ(ReadFile(board), saved);

    // A change there cannot be kept: the command fails (3), after saying what reached the board.
    Start({"--sim", "set", "fan=high"}, {{"TARVO_SIM_BOARD", board}}, user);
    EXPECT_EQ(ReadRest(), "applied fan=high\n");
    EXPECT_EQ(Wait(), 3) << Err();
    EXPECT_THAT(Err(), ::testing::HasSubstr("its state file could not be saved"));
    EXPECT_EQ(ReadFile(board), saved);
    ::chmod((place / "ro").c_str(), 0700);
}

// Without a system bus (or one without the board service) a user's command opens nothing and
// says in one line what is missing; only root takes the board itself (the rescue route, which
// runs on the real board and so never here).
TEST_F(TarvoctlProcess, AUserWithoutTheBoardServiceIsToldWhatIsMissing) {
    // Root would take the rescue route to the real board: as root the runs below are nobody's,
    // with a copy of tarvoctl nobody can run (the build tree may be in a private home).
    std::optional<uid_t> user;
    const TempDir place(TempDir::Reach::kOtherUsers);
    if (::geteuid() == 0) {
        user = 65534;
        ASSERT_EQ(::chmod(place.Path().c_str(), 0755), 0);
        program = place / "tarvoctl";
        std::filesystem::copy_file(TARVOCTL_PATH, program);
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        Start({"--version"}, {}, user);
        ReadRest();
        if (Wait() != 0) {
            GTEST_SKIP() << "nobody cannot run " << program;
        }
    }
    const std::string noBus = "no system bus (No such file or directory) for the board service";
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"status"},
         noBus + "; without the board service only root opens the board (a rescue "
                 "shell)"},
        {{"set", "fan=low"},
         noBus + "; without the board service only root opens the board (a "
                 "rescue shell)"},
        {{"fan", "status"},
         "fan control runs in the board service (tarvod.service): " + noBus +
             "; without the board service only root opens the board (a rescue "
             "shell)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Start(c.args, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + place / "no-bus"}}, user);
        EXPECT_EQ(ReadRest(), "");
        EXPECT_EQ(Wait(), 2);
        EXPECT_EQ(Err(), "tarvoctl: " + c.line + "\n");
    }
}

// Under a file size limit a write fails with EFBIG instead of ending the program with SIGXFSZ:
// the trace loses no more than the line that did not fit (taken back, one warning), and a state
// file that cannot be saved leaves no temporary file behind.
TEST_F(TarvoctlProcess, AFileSizeLimitGivesWarningsNotADeadProgram) {
    const std::string board = dir / "board.json";
    const std::string trace = dir / "trace.log";
    // The state file (about 7 KB) fits, the trace of a CMOS load and write-back (about 8.5 KB)
    // does not.
    fileSizeLimit = 8 * 1024;
    Start({"--sim", "set", "memory-clock=ddr533"},
          {{"TARVO_SIM_BOARD", board}, {"TARVO_SIM_TRACE", trace}});
    EXPECT_EQ(ReadRest(), "applied memory-clock=ddr533\nrestart needed\n");
    EXPECT_EQ(Wait(), 0) << Err();
    EXPECT_THAT(Err(), ::testing::HasSubstr("cannot write the trace file"));
    EXPECT_EQ(Lines(Err()).size(), 1U) << Err();
    const std::string traced = ReadFile(trace);
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(traced.back(), '\n') << "no half line";
    EXPECT_THAT(ReadFile(board), ::testing::HasSubstr("\"cmos\""));

    // Now not even the state file fits.
    std::remove(board.c_str());
    fileSizeLimit = 4 * 1024;
    Start({"--sim", "set", "fan=low"}, {{"TARVO_SIM_BOARD", board}});
    ReadRest();
    // For a one-shot command an unsaved change is a failure, said in the program's own name.
    EXPECT_EQ(Wait(), 3) << Err();
    EXPECT_THAT(Err(), ::testing::HasSubstr("tarvoctl: cannot save the board state file"));
    EXPECT_THAT(Err(), ::testing::HasSubstr("tarvoctl: the change reached the simulated board, "
                                            "but its state file could not be saved"));
    EXPECT_THAT(Err(), ::testing::Not(::testing::HasSubstr("tarvo-sim:")));
    EXPECT_THAT(sim::test::DirectoryEntries(dir.Path()),
                ::testing::Not(::testing::Contains(::testing::StartsWith(".board.json."))));
}

// A termination signal at any moment of a one-shot command: either it came before the program
// began (then nothing at all happened), or the command runs to its end and the board saves. Never
// a change on the board that the state file does not hold.
TEST_F(TarvoctlProcess, AnEarlySignalNeverLeavesAnUnsavedChange) {
    int whole = 0;
    // Dense steps over the first 12 ms, where the signal meets the start-up; past that the delay
    // doubles until one run got through (a sanitizer build starts several times slower).
    for (int delayUs = 0; delayUs <= 12000 || (whole == 0 && delayUs <= 4'000'000);
         delayUs += delayUs < 12000 ? 400 : delayUs) {
        SCOPED_TRACE(delayUs);
        const std::string board = dir / ("board-" + std::to_string(delayUs) + ".json");
        const std::string trace = dir / ("trace-" + std::to_string(delayUs) + ".log");
        Start({"--sim", "set", "logo=disabled"},
              {{"TARVO_SIM_BOARD", board}, {"TARVO_SIM_TRACE", trace}});
        ::usleep(static_cast<useconds_t>(delayUs));
        ::kill(pid_, SIGTERM);
        ReadRest();
        const int status = Wait();
        const bool touched = FileExists(trace) && !ReadFile(trace).empty();
        if (status == 128 + SIGTERM) {
            EXPECT_FALSE(touched) << "killed after the board was changed";
            EXPECT_FALSE(FileExists(board));
        } else {
            EXPECT_EQ(status, 0) << Err();
            ASSERT_TRUE(FileExists(board));
            ++whole;
        }
    }
    EXPECT_GT(whole, 0) << "no run got past the start; the test proves nothing";
}

}  // namespace
}  // namespace tarvo::cli::test
