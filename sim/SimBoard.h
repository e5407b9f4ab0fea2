// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hw/PortBackend.h"
#include "sim/BoardState.h"
#include "sim/ClockGenerator.h"
#include "sim/CmosRam.h"
#include "sim/HardwareMonitor.h"
#include "sim/SuperIo.h"
#include "sim/TraceFile.h"

namespace tarvo::sim {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
using WarningSink = std::function<void(const std::string& line)>;

// Where the board keeps its state and trace, and the clocks and warning sink it uses.
struct SimBoardConfig {
    std::string statePath;      // empty: start from factory state and never save
    std::string tracePath;      // empty: no trace
    bool accessDenied = false;  // Enable() refuses with "simulated refusal"
    SteadyClock steadyNow;      // model time; null: the host's steady clock
    WallClock wallNow;          // what the real-time clock shows; null: host local time
    WarningSink warn;           // problems met while running, one line each; null: stderr
};

// The simulated board behind the port interface. Until Enable() has succeeded nothing reaches
// it: reads answer 0xFF / 0xFFFF, writes are dropped, nothing is traced or saved. Afterwards every
// access is dispatched to the chip models, advances model time by the whole seconds elapsed, and
// is traced. The state file is written when a CMOS write-back ends (the data write of address
// 0xFF through 0x73), by Save(), and on destruction.
class SimBoard final : public hw::PortBackend {
public:
    // `trace` is the already opened trace file, or null; `config.tracePath` is not used here.
    SimBoard(const BoardState& state, SimBoardConfig config, std::unique_ptr<TraceFile> trace);
    ~SimBoard() override;
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    hw::EnableResult Enable() override;
    std::uint8_t InByte(std::uint16_t port) override;
    std::uint16_t InWord(std::uint16_t port) override;
    void OutByte(std::uint16_t port, std::uint8_t value) override;
    void OutWord(std::uint16_t port, std::uint16_t value) override;

    // Every access is executed when it is made; the state file is written now as well, so that a
    // write-back that changed only some bytes (and never reached address 0xFF) is kept the moment
    // the program asks whether it was saved. A failed save is reported through the sink.
    bool Confirm() override {
        Save();
        return true;
    }
    // Writes the state file now. Does nothing without a state path or while port access is not
    // enabled, nor when the state is what the last save wrote (the model only moves on port
    // access, so a run of confirms and the final save write once). False when the write failed;
    // the first failure is reported through the sink.
    bool Save();

    bool AccessEnabled() const { return enabled_; }
    BoardState State() const;
    Sensors CurrentSensors() const;

private:
    void AdvanceModelTime();
    double Equilibrium() const;
    std::uint8_t ReadByte(std::uint16_t port);
    void WriteByte(std::uint16_t port, std::uint8_t value);
    void Trace(hw::PortOp op, std::uint16_t port, std::uint16_t value);

    SimBoardConfig config_;
    std::unique_ptr<TraceFile> trace_;
    CmosRam cmos_;
    SuperIo superIo_;
    HardwareMonitor monitor_;
    ClockGenerator clock_;
    ThermalState thermal_;
    std::chrono::steady_clock::time_point lastStep_;
    bool enabled_ = false;
    bool saveFailureReported_ = false;
    std::string savedText_;  // what the last successful save wrote; empty before it
};

// A board ready to use, or why there is none.
struct OpenedSimBoard {
    std::unique_ptr<SimBoard> board;    // null when `error` is set
    std::string error;                  // e.g. a corrupt state file, naming it and what is wrong
    std::vector<std::string> warnings;  // one line each, e.g. a trace file that cannot be opened
};

// Reads the state file (absent: factory state) and opens the trace file named in `config`.
OpenedSimBoard LoadSimBoard(SimBoardConfig config);

// Opens the trace file named in `config` (none named: null); one that cannot be opened, or is the
// board's own state or lock file, adds a warning and gives null.
std::unique_ptr<TraceFile> OpenSimTrace(const SimBoardConfig& config,
                                        std::vector<std::string>& warnings);

}  // namespace tarvo::sim
