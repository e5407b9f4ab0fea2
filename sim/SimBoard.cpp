// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimBoard.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "hw/BoardPorts.h"
#include "posix/Excerpt.h"
#include "sim/PhysicalModel.h"
#include "sim/StateFile.h"

namespace tarvo::sim {

namespace {

// After a long pause (a suspended host) the temperature has settled long before this many
// seconds; stepping further would change nothing but the time taken.
constexpr std::int64_t kMaxCatchUpSeconds = 600;

constexpr int kLastCmosAddress = 0xFF;
constexpr int kCmosBank1 = 1;

void PrintToStderr(const std::string& line) {
    std::fprintf(stderr, "tarvo-sim: %s\n", line.c_str());
}

}  // namespace

// `cmos_` takes its clock from `config_`, not from the moved-from parameter, which works because
// `config_` is declared, and so initialised, before it.
SimBoard::SimBoard(const BoardState& state, SimBoardConfig config, std::unique_ptr<TraceFile> trace)
    : config_(std::move(config)),
      trace_(std::move(trace)),
      cmos_(state.cmos, config_.wallNow),
      superIo_(state.superIo),
      monitor_(state.monitor),
      clock_(state.clockWord),
      thermal_(state.thermal) {
    // The defaults go in before anything calls these functions; `lastStep_` below already needs
    // `steadyNow`.
    if (!config_.steadyNow) {
        config_.steadyNow = [] { return std::chrono::steady_clock::now(); };
    }
    if (!config_.warn) {
        config_.warn = PrintToStderr;
    }
    lastStep_ = config_.steadyNow();
}

SimBoard::~SimBoard() {
    Save();
}

hw::EnableResult SimBoard::Enable() {
    if (config_.accessDenied) {
        return {false, "simulated refusal"};
    }
    // Model time starts at the first successful call, so the time between construction and
    // enabling does not count. A repeated call must leave `lastStep_` alone, or the seconds since
    // the last access would be lost.
    if (!enabled_) {
        enabled_ = true;
        lastStep_ = config_.steadyNow();
    }
    return {true, {}};
}

std::uint8_t SimBoard::InByte(std::uint16_t port) {
    if (!enabled_) {
        return 0xFF;
    }
    AdvanceModelTime();
    const std::uint8_t value = ReadByte(port);
    Trace(hw::PortOp::kInByte, port, value);
    return value;
}

std::uint16_t SimBoard::InWord(std::uint16_t port) {
    if (!enabled_) {
        return 0xFFFF;
    }
    AdvanceModelTime();
    // Only the clock register answers as a word; a word read of another port is not split into two
    // byte reads.
    const std::uint16_t value = port == hw::kClockRegister ? clock_.Word() : 0xFFFF;
    Trace(hw::PortOp::kInWord, port, value);
    return value;
}

void SimBoard::OutByte(std::uint16_t port, std::uint8_t value) {
    if (!enabled_) {
        return;
    }
    // Time advances before the write, so the seconds already elapsed are stepped with the old
    // voltage, fan and clock settings; the new value counts only from here on.
    AdvanceModelTime();
    WriteByte(port, value);
    // Traced after the write has taken effect, so that a follower who sees the last line of a
    // write-back finds the state file already written.
    Trace(hw::PortOp::kOutByte, port, value);
}

void SimBoard::OutWord(std::uint16_t port, std::uint16_t value) {
    if (!enabled_) {
        return;
    }
    AdvanceModelTime();
    if (port == hw::kClockRegister) {
        clock_.SetWord(value);
    }
    Trace(hw::PortOp::kOutWord, port, value);
}

std::uint8_t SimBoard::ReadByte(std::uint16_t port) {
    switch (port) {
        case hw::kCmosIndexBank0:
            return cmos_.ReadIndex(0);
        case hw::kCmosDataBank0:
            return cmos_.ReadData(0);
        case hw::kCmosIndexBank1:
            return cmos_.ReadIndex(1);
        case hw::kCmosDataBank1:
            return cmos_.ReadData(1);
        case hw::kSioIndex:
            return superIo_.ReadIndexPort();
        case hw::kSioData:
            return superIo_.ReadDataPort();
        case hw::kHwmIndex:
            return monitor_.ReadIndexPort();
        case hw::kHwmData:
            return monitor_.ReadDataPort(CurrentSensors());
        case hw::kClockRegister:
            return clock_.ReadLane(0);
        case hw::kClockRegister + 1:
            return clock_.ReadLane(1);
        default:
            return 0xFF;
    }
}

void SimBoard::WriteByte(std::uint16_t port, std::uint8_t value) {
    switch (port) {
        case hw::kCmosIndexBank0:
            cmos_.WriteIndex(0, value);
            break;
        case hw::kCmosDataBank0:
            cmos_.WriteData(0, value);
            break;
        case hw::kCmosIndexBank1:
            cmos_.WriteIndex(1, value);
            break;
        case hw::kCmosDataBank1:
            cmos_.WriteData(1, value);
            // Bank 1 with index 0x7F gives 0x80 + 0x7F = 0xFF. Index 0xFF gets here too, since
            // `Address()` drops bit 7. The result of `Save()` can be ignored because it reports a
            // failure itself.
            if (cmos_.Address(kCmosBank1) == kLastCmosAddress) {
                Save();
            }
            break;
        case hw::kSioIndex:
            superIo_.WriteIndexPort(value);
            break;
        case hw::kSioData:
            superIo_.WriteDataPort(value);
            break;
        case hw::kHwmIndex:
            monitor_.WriteIndexPort(value);
            break;
        case hw::kHwmData:
            monitor_.WriteDataPort(value);
            break;
        case hw::kClockRegister:
            clock_.WriteLane(0, value);
            break;
        case hw::kClockRegister + 1:
            clock_.WriteLane(1, value);
            break;
        default:
            break;
    }
}

void SimBoard::Trace(hw::PortOp op, std::uint16_t port, std::uint16_t value) {
    if (!trace_) {
        return;
    }
    // The first failed append ends tracing for the rest of the board's life, while port access
    // goes on. The message has to be built before the reset because it reads the path from
    // `trace_`.
    if (const std::optional<std::string> error = trace_->Append(op, port, value)) {
        config_.warn("cannot write the trace file " +
                     posix::Excerpt(trace_->Path(), posix::kMaxPathShown) + ": " + *error +
                     "; tracing stops here");
        trace_.reset();
    }
}

// Called at the start of each enabled port access; there is no timer, so the temperature moves
// only when the program touches a port. Several accesses within the same second see the same
// temperature and noise.
void SimBoard::AdvanceModelTime() {
    const auto now = config_.steadyNow();
    if (now <= lastStep_) {
        return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - lastStep_);
    if (seconds.count() <= 0) {
        return;
    }
    // Advances by whole seconds rather than to `now`, which keeps the remainder: after 2.7 s two
    // steps run and 0.7 s counts towards the next call. It also moves past seconds beyond the cap,
    // so a pause of 1000 s runs 600 steps and the other 400 are not made up later.
    lastStep_ += seconds;
    // One value serves the whole loop, because it depends on clock, voltage and fan speed, which
    // no step changes.
    const double equilibrium = Equilibrium();
    for (std::int64_t s = std::min<std::int64_t>(seconds.count(), kMaxCatchUpSeconds); s > 0; --s) {
        StepOneSecond(thermal_, equilibrium);
    }
}

Sensors SimBoard::CurrentSensors() const {
    using namespace hw;
    Sensors s;
    // `CpuVoltageMv` and its siblings here are the functions of `sim`: the using-directive makes
    // the `hw` names visible only as if they stood in `tarvo`, so the names in `sim` hide them.
    s.cpuMv = CpuVoltageMv(superIo_.DeviceRegister(kLdnCpuVoltage, kSioF0),
                           superIo_.DeviceRegister(kLdnCpuVoltage, kSioF1));
    s.memoryMv = MemoryVoltageMv(superIo_.DeviceRegister(kLdnMemoryVoltage, kSioActivate),
                                 superIo_.DeviceRegister(kLdnMemoryVoltage, kSioF0),
                                 superIo_.DeviceRegister(kLdnMemoryVoltage, kSioF1));
    s.chipsetMv = ChipsetVoltageMv(superIo_.DeviceRegister(kLdnChipsetVoltage, kSioActivate),
                                   superIo_.DeviceRegister(kLdnChipsetVoltage, kSioF1));
    s.plus12Mv = kPlus12Mv;
    s.fanRpm = FanRpm(monitor_.FanOutput(), monitor_.FanControl());
    // The noise is added only to the shown value and never flows back into `thermal_.celsius`, so
    // it cannot build up over time.
    s.cpuCelsius = thermal_.celsius + thermal_.noise;
    return s;
}

double SimBoard::Equilibrium() const {
    const Sensors s = CurrentSensors();
    return EquilibriumCelsius(CpuClockMhz(clock_.Word()), static_cast<int>(s.cpuMv), s.fanRpm);
}

BoardState SimBoard::State() const {
    BoardState s;
    s.cmos = cmos_.Snapshot();
    s.clockWord = clock_.Word();
    s.superIo = superIo_.State();
    s.monitor = monitor_.State();
    // Carries the noise generator along with the temperature, so a reloaded board continues the
    // same noise sequence. `lastStep_` is not part of the state: time between two runs does not
    // cool or heat the CPU.
    s.thermal = thermal_;
    return s;
}

bool SimBoard::Save() {
    if (!enabled_ || config_.statePath.empty()) {
        return true;
    }
    std::optional<std::string> error;
    // The destructor also comes through here, and an exception leaving a destructor ends the
    // program; so a standard exception is turned into the same kind of error as a failed write.
    try {
        std::string text = SerializeState(State());
        // `savedText_` starts empty, not with the text of the loaded file, so the first save is
        // not compared with what is on disk.
        if (text == savedText_) {
            return true;
        }
        error = SaveStateFile(config_.statePath, text);
        if (!error) {
            // Updated only after a successful write, so the next call after a failure tries again
            // instead of taking the state for saved.
            savedText_ = std::move(text);
            return true;
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Success has returned above, so `error` is set here. The flag silences only repeated
    // warnings; later failures still return false.
    if (!saveFailureReported_) {
        saveFailureReported_ = true;
        config_.warn("cannot save the board state file " +
                     posix::Excerpt(config_.statePath, posix::kMaxPathShown) + " (" + *error +
                     "); the board keeps running without saving");
    }
    return false;
}

std::unique_ptr<TraceFile> OpenSimTrace(const SimBoardConfig& config,
                                        std::vector<std::string>& warnings) {
    if (config.tracePath.empty()) {
        return nullptr;
    }
    std::string error;
    std::vector<std::string> boardFiles;
    // The lock name must match the one `TakeLock` builds in sim/SimStartup.cpp, otherwise a trace
    // path naming the lock file would not be recognised as one of the board's own.
    if (!config.statePath.empty()) {
        boardFiles = {config.statePath, config.statePath + ".lock"};
    }
    std::unique_ptr<TraceFile> trace = TraceFile::Open(config.tracePath, error, boardFiles);
    if (!trace) {
        warnings.push_back("trace file " + posix::Excerpt(config.tracePath, posix::kMaxPathShown) +
                           " " + error + "; running without a trace");
    }
    return trace;
}

OpenedSimBoard LoadSimBoard(SimBoardConfig config) {
    OpenedSimBoard opened;
    BoardState state = FactoryState();
    if (!config.statePath.empty()) {
        ParsedState loaded = LoadStateFile(config.statePath);
        // Returns before the trace is opened, so a refused state file leaves the trace path
        // untouched.
        if (!loaded.error.empty()) {
            opened.error = loaded.error;
            return opened;
        }
        // No error and no state leaves the factory state in place.
        if (loaded.state) {
            state = *loaded.state;
        }
    }
    // Must come before the next statement, which moves `config` away while this call still needs
    // both of its paths.
    std::unique_ptr<TraceFile> trace = OpenSimTrace(config, opened.warnings);
    opened.board = std::make_unique<SimBoard>(state, std::move(config), std::move(trace));
    return opened;
}

}  // namespace tarvo::sim
