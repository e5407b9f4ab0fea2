// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

namespace tarvo::sim {

// What the monitor's sensors measure, in physical units.
struct Sensors {
    double cpuMv = 0;
    double memoryMv = 0;
    double chipsetMv = 0;
    double plus12Mv = 0;
    int fanRpm = 0;  // 0: the fan stands still
    double cpuCelsius = 0;
};

// Registers of the monitor. Register 0x4E (bank select) is kept apart because it is reachable
// from every bank; its bits 2-0 choose the bank. Banks 0 and 1 exist.
struct MonitorState {
    static constexpr int kBanks = 2;

    std::uint8_t index = 0;
    std::uint8_t bankSelect = 0x80;
    std::array<std::array<std::uint8_t, 256>, kBanks> banks{};

    bool operator==(const MonitorState&) const = default;
};

// The monitor behind index port 0x295 and data port 0x296. The sensor readings are computed
// from `Sensors` whenever they are read and ignore writes; the other registers are storage.
class HardwareMonitor {
public:
    explicit HardwareMonitor(const MonitorState& state) : s_(state) {}

    void WriteIndexPort(std::uint8_t value) { s_.index = value; }
    std::uint8_t ReadIndexPort() const { return s_.index; }
    void WriteDataPort(std::uint8_t value);
    std::uint8_t ReadDataPort(const Sensors& sensors) const;

    std::uint8_t FanOutput() const;
    std::uint8_t FanControl() const;

    const MonitorState& State() const { return s_; }

private:
    int Bank() const { return s_.bankSelect & 0x07; }

    MonitorState s_;
};

}  // namespace tarvo::sim
