// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "hw/PortIo.h"
#include "sim/SimBoard.h"
#include "sim/SimStartup.h"

namespace tarvo::sim::test {

using tarvo::test::FileExists;
using tarvo::test::FileMode;
using tarvo::test::ReadFile;
using tarvo::test::TempDir;
using tarvo::test::WriteFile;
std::vector<std::string> Lines(const std::string& text);
std::vector<std::string> DirectoryEntries(const std::string& dir);  // names, sorted

// Things at a path that are not regular files; each returns `path`.
std::string MakeFifo(const std::string& path);
std::string MakeDirectory(const std::string& path);
std::string MakeSymlink(const std::string& target, const std::string& path);

// Runs `body` in a forked child process (whose limits or identity must not touch the tests) and
// returns the text it returned; a child that ends otherwise fails the test.
std::string RunInChild(const std::function<std::string()>& body);

// An environment for OpenSimBoard.
GetEnv FakeEnvironment(const std::map<std::string, std::string>& variables);

// A board on hand-driven clocks in a temporary directory, warnings collected.
class SimBoardTest : public ::testing::Test {
protected:
    void TearDown() override { board.reset(); }

    std::string StatePath() const { return dir / "board.json"; }
    std::string TracePath() const { return dir / "trace.log"; }

    // The configuration every test starts from: state file in the temp dir, clocks injected.
    SimBoardConfig Config();

    // Opens a board (expecting no error) and keeps it in `board`.
    SimBoard& Open(SimBoardConfig config);
    SimBoard& Open() { return Open(Config()); }
    // Opens a board with port access enabled and `io` on it.
    hw::PortIo& OpenEnabled(SimBoardConfig config);
    hw::PortIo& OpenEnabled() { return OpenEnabled(Config()); }

    void Advance(std::chrono::milliseconds ms) { now += ms; }

    // Lines of the trace at TracePath() written since the last call.
    std::vector<std::string> NewTrace();

    // The readout's monitor reads.
    std::uint8_t Monitor(std::uint8_t bankSelect, std::uint8_t index) {
        return io->ReadMonitorRegister(bankSelect, index);
    }
    std::uint8_t Temperature() { return Monitor(0x81, 0x50); }

    TempDir dir;
    std::chrono::steady_clock::time_point now{};
    RtcTime wall{2026, 12, 15, 3, 22, 41, 9};  // Tuesday 2026-12-15 22:41:09
    std::vector<std::string> warnings;
    std::unique_ptr<SimBoard> board;
    std::unique_ptr<hw::PortIo> io;

private:
    std::size_t traceSeen_ = 0;
};

// What `sequence` sends to a recorder whose reads answer what the board answered in `trace`, in
// the trace's spelling: the accesses a command would have made on that board.
std::vector<std::string> Replay(const std::vector<std::string>& trace,
                                const std::function<void(hw::PortIo&)>& sequence);

// The port sequences of the board's commands, as the program sends them.
void SetFanOutput(hw::PortIo& io, std::uint8_t output);
void SetCpuVoltageCode(hw::PortIo& io, std::uint8_t code);
void SetCpuVoltageDefault(hw::PortIo& io);
void SetMemoryVoltageCode(hw::PortIo& io, std::uint8_t code);
void SetMemoryVoltageDefault(hw::PortIo& io);
void SetChipsetVoltageCode(hw::PortIo& io, std::uint8_t code);

}  // namespace tarvo::sim::test
