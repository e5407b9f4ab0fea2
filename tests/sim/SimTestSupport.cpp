// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "RecordingBackend.h"
#include "hw/BoardPorts.h"

namespace tarvo::sim::test {

namespace fs = std::filesystem;

// A final newline adds no empty line: "a\nb\n" gives two lines and an empty text none. Blank lines
// in between are kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The iterator's order is unspecified, so the names are sorted to let tests compare whole lists.
// Subdirectories are named but not entered.
std::vector<std::string> DirectoryEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A failure is recorded with EXPECT and the path still returned, so the caller runs on; the two
// makers below do the same.
std::string MakeFifo(const std::string& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
}

// Makes one level only; the parent must exist.
std::string MakeDirectory(const std::string& path) {
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    return path;
}

// The target need not exist: symlink() does not look at it.
std::string MakeSymlink(const std::string& target, const std::string& path) {
    EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    return path;
}

// The text comes back through a pipe. An EXPECT that fails inside `body` is recorded in the
// child's copy of the test state and is lost to the parent, so `body` has to report through its
// text.
std::string RunInChild(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        ADD_FAILURE() << "cannot make a pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const std::string text = body();
        (void)!::write(pipeFds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    // Reads to the end before waiting, since a child with more text than the pipe holds would
    // block in write while the parent waited for it. The end is seen only because the parent has
    // closed its own write end.
    for (ssize_t n; child > 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "cannot run a child process";
    } else if (!WIFEXITED(status)) {
        ADD_FAILURE() << "the child ended by signal " << WTERMSIG(status);
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    return text;
}

// The map is captured by value, so the returned pointers stay valid as long as the function object
// that gave them. A missing name gives null as getenv does; a variable set to nothing gives an
// empty string.
GetEnv FakeEnvironment(const std::map<std::string, std::string>& variables) {
    return [variables](const char* name) -> const char* {
        const auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    };
}

// Rereads the whole file and skips the lines already counted: with 3 seen and 5 in the file, the
// last 2 are returned. This relies on the trace only growing between calls.
std::vector<std::string> SimBoardTest::NewTrace() {
    if (!FileExists(TracePath())) {
        return {};
    }
    std::vector<std::string> lines = Lines(ReadFile(TracePath()));
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(traceSeen_), lines.end());
    traceSeen_ = lines.size();
    return fresh;
}

std::vector<std::string> Replay(const std::vector<std::string>& trace,
                                const std::function<void(hw::PortIo&)>& sequence) {
    tarvo::test::RecordingBackend recorder;
    for (const std::string& line : trace) {
        // The last word of a read line is its value in hex, so a line ending in " 1f" queues 0x1F.
        // Other lines are skipped, as the sequence makes its own writes.
        if (line.starts_with("in")) {
            recorder.queuedReads.push_back(static_cast<std::uint16_t>(
                std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16)));
        }
    }
    // The answers are queued before the sequence runs, because a read-modify-write sends what it
    // has just read.
    hw::PortIo io(recorder);
    sequence(io);
    std::vector<std::string> lines;
    for (const tarvo::test::Access& a : recorder.log) {
        lines.push_back(tarvo::test::ToString(a));
    }
    return lines;
}

SimBoardConfig SimBoardTest::Config() {
    SimBoardConfig config;
    config.statePath = StatePath();
    // The clocks are read through the fixture at each call, so Advance() also reaches a board that
    // is already open.
    config.steadyNow = [this] { return now; };
    config.wallNow = [this] { return wall; };
    config.warn = [this](const std::string& line) { warnings.push_back(line); };
    return config;
}

SimBoard& SimBoardTest::Open(SimBoardConfig config) {
    // `io` refers to the board and goes first. The old board goes before the load because it saves
    // on its way out, and the new one must read that file.
    io.reset();
    board.reset();
    OpenedSimBoard opened = LoadSimBoard(std::move(config));
    EXPECT_EQ(opened.error, "");
    board = std::move(opened.board);
    return *board;
}

hw::PortIo& SimBoardTest::OpenEnabled(SimBoardConfig config) {
    Open(std::move(config));
    io = std::make_unique<hw::PortIo>(*board);
    EXPECT_TRUE(io->EnablePortAccess().ok);
    return *io;
}

// Clearing bits 4 and 5 puts the fan under the output register; with bit 4 set the output has no
// effect. The bank is selected first because the monitor's registers are banked.
void SetFanOutput(hw::PortIo& io, std::uint8_t output) {
    io.SelectMonitorBank(hw::kHwmBank0);
    io.ModifyMonitorRegister(hw::kHwmFanControl, 0xCF, 0x00);
    io.WriteMonitorRegister(hw::kHwmFanOutput, output);
}

// Clears bit 7 of F0, which holds the board default in force, then writes the code to F1.
void SetCpuVoltageCode(hw::PortIo& io, std::uint8_t code) {
    io.EnterSuperIoConfig();
    io.SelectLogicalDevice(hw::kLdnCpuVoltage);
    io.ModifySuperIoRegister(hw::kSioF0, 0x7F, 0x00);
    io.WriteSuperIoRegister(hw::kSioF1, code);
}

// Sets bit 7 of F0 again; the code in F1 stays but no longer counts.
void SetCpuVoltageDefault(hw::PortIo& io) {
    io.EnterSuperIoConfig();
    io.SelectLogicalDevice(hw::kLdnCpuVoltage);
    io.ModifySuperIoRegister(hw::kSioF0, 0xFF, 0x80);
}

// The device must be activated through bit 0, or the code does not reach the voltage. F0 is
// written whole, which also removes the bits the default sets.
void SetMemoryVoltageCode(hw::PortIo& io, std::uint8_t code) {
    io.EnterSuperIoConfig();
    io.SelectLogicalDevice(hw::kLdnMemoryVoltage);
    io.ModifySuperIoRegister(hw::kSioActivate, 0xFF, 0x01);
    io.WriteSuperIoRegister(hw::kSioF0, 0x00);
    io.WriteSuperIoRegister(hw::kSioF1, code);
    io.WriteSuperIoRegister(hw::kSioF2, 0x00);
}

// Sets bits 0, 1 and 6 of F0 and leaves F1 and F2 as they are.
void SetMemoryVoltageDefault(hw::PortIo& io) {
    io.EnterSuperIoConfig();
    io.SelectLogicalDevice(hw::kLdnMemoryVoltage);
    io.ModifySuperIoRegister(hw::kSioActivate, 0xFF, 0x01);
    io.ModifySuperIoRegister(hw::kSioF0, 0xFF, 0x43);
}

// This device is activated through bit 1, not bit 0 as for the memory voltage.
void SetChipsetVoltageCode(hw::PortIo& io, std::uint8_t code) {
    io.EnterSuperIoConfig();
    io.SelectLogicalDevice(hw::kLdnChipsetVoltage);
    io.ModifySuperIoRegister(hw::kSioActivate, 0xFF, 0x02);
    io.WriteSuperIoRegister(hw::kSioF1, code);
}

}  // namespace tarvo::sim::test
