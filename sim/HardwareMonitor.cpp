// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/HardwareMonitor.h"

#include "hw/BoardPorts.h"
#include "hw/MonitorInputs.h"

namespace tarvo::sim {

namespace {

// Which sensor each monitor input shows.
struct Reading {
    const hw::MonitorInput* input;
    double (*units)(const Sensors&);
};

constexpr Reading kReadings[] = {
    {&hw::kCpuVoltageInput, [](const Sensors& s) { return s.cpuMv; }},
    {&hw::k12VInput, [](const Sensors& s) { return s.plus12Mv; }},
    {&hw::kMemoryVoltageInput, [](const Sensors& s) { return s.memoryMv; }},
    {&hw::kChipsetVoltageInput, [](const Sensors& s) { return s.chipsetMv; }},
    {&hw::kFanInput, [](const Sensors& s) { return static_cast<double>(s.fanRpm); }},
    {&hw::kCpuTemperatureInput, [](const Sensors& s) { return s.cpuCelsius; }},
};

// Compares only the three bank bits of the input's `bankSelect`, the same bits `Bank()` keeps, so
// other bits set there do not prevent a match. Null means that the register is plain storage.
const Reading* FindReading(int bank, std::uint8_t index) {
    for (const Reading& r : kReadings) {
        if ((r.input->bankSelect & 0x07) == bank && r.input->index == index) {
            return &r;
        }
    }
    return nullptr;
}

}  // namespace

void HardwareMonitor::WriteDataPort(std::uint8_t value) {
    if (s_.index == hw::kHwmBankSelect) {
        s_.bankSelect = value;
        return;
    }
    const int bank = Bank();
    // `Bank()` ranges from 0 to 7 but `banks` has two entries, so this check also guards the array
    // access below: after 0x82 went to the bank select register, the bank is 2 and the write is
    // dropped.
    if (bank >= MonitorState::kBanks || FindReading(bank, s_.index) != nullptr) {
        return;
    }
    s_.banks[bank][s_.index] = value;
}

std::uint8_t HardwareMonitor::ReadDataPort(const Sensors& sensors) const {
    if (s_.index == hw::kHwmBankSelect) {
        return s_.bankSelect;
    }
    const int bank = Bank();
    if (bank >= MonitorState::kBanks) {
        return 0xFF;
    }
    if (const Reading* reading = FindReading(bank, s_.index)) {
        return hw::RawFromUnits(*reading->input, reading->units(sensors));
    }
    return s_.banks[bank][s_.index];
}

// Reads bank 0 directly, not through `Bank()`, so the fan model keeps its input whichever bank the
// program has selected. `FanControl()` does the same.
std::uint8_t HardwareMonitor::FanOutput() const {
    return s_.banks[0][hw::kHwmFanOutput];
}

std::uint8_t HardwareMonitor::FanControl() const {
    return s_.banks[0][hw::kHwmFanControl];
}

}  // namespace tarvo::sim
