#include "sim/HardwareMonitor.h"

#include <cmath>

#include "hw/BoardPorts.h"

namespace tarvo::sim {

namespace {

constexpr double kFanCountClock = 1350000.0;
constexpr int kFanDivisor = 8;
constexpr double k12VStepMv = 52.8;

std::uint8_t ClampToByte(long value) {
    if (value < 0) {
        return 0;
    }
    return static_cast<std::uint8_t>(value > 0xFF ? 0xFF : value);
}

struct Reading {
    int bank;
    std::uint8_t index;
    std::uint8_t (*raw)(const Sensors&);
};

constexpr Reading kReadings[] = {
    {0, hw::kHwmCpuVoltage, [](const Sensors& s) { return VoltageRaw(s.cpuMv, 8); }},
    {0, hw::kHwm12V, [](const Sensors& s) { return VoltageRaw(s.plus12Mv, k12VStepMv); }},
    {0, hw::kHwmMemVoltage, [](const Sensors& s) { return VoltageRaw(s.memoryMv, 16); }},
    {0, hw::kHwmChipsetVoltage, [](const Sensors& s) { return VoltageRaw(s.chipsetMv, 8); }},
    {0, hw::kHwmFanCount, [](const Sensors& s) { return FanCountRaw(s.fanRpm); }},
    {1, hw::kHwmCpuTemperature, [](const Sensors& s) { return TemperatureRaw(s.cpuCelsius); }},
};

const Reading* FindReading(int bank, std::uint8_t index) {
    for (const Reading& r : kReadings) {
        if (r.bank == bank && r.index == index) {
            return &r;
        }
    }
    return nullptr;
}

}  // namespace

std::uint8_t VoltageRaw(double mv, double stepMv) {
    return ClampToByte(std::lround(mv / stepMv));
}

std::uint8_t FanCountRaw(int rpm) {
    if (rpm <= 0) {
        return 0xFF;
    }
    const long count = std::lround(kFanCountClock / (kFanDivisor * static_cast<double>(rpm)));
    return count < 1 ? 1 : ClampToByte(count);
}

std::uint8_t TemperatureRaw(double celsius) {
    return ClampToByte(std::lround(celsius));
}

void HardwareMonitor::WriteDataPort(std::uint8_t value) {
    if (s_.index == hw::kHwmBankSelect) {
        s_.bankSelect = value;
        return;
    }
    const int bank = Bank();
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
        return reading->raw(sensors);
    }
    return s_.banks[bank][s_.index];
}

std::uint8_t HardwareMonitor::FanOutput() const {
    return s_.banks[0][hw::kHwmFanOutput];
}

std::uint8_t HardwareMonitor::FanControl() const {
    return s_.banks[0][hw::kHwmFanControl];
}

}  // namespace tarvo::sim
