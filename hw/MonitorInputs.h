// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "hw/BoardPorts.h"

// The hardware monitor's sensor inputs: where each is read and what its raw value stands for, in
// both directions (the program turns raw values into units, the simulated board units into raw
// values).
namespace tarvo::hw {

enum class MonitorUnit : std::uint8_t { kCelsius, kRpm, kMillivolts };

struct MonitorInput {
    std::uint8_t bankSelect;
    std::uint8_t index;
    MonitorUnit unit;
    // Millivolts per raw step, as a fraction, so that whole-number arithmetic stays exact.
    int stepNumerator = 1;
    int stepDenominator = 1;
};

// The fan counter counts a 1.35 MHz clock over one revolution, divided by 8.
inline constexpr int kFanCountClock = 1350000;
inline constexpr int kFanDivisor = 8;

inline constexpr MonitorInput kCpuTemperatureInput{kHwmBank1, kHwmCpuTemperature,
                                                   MonitorUnit::kCelsius};
inline constexpr MonitorInput kFanInput{kHwmBank0, kHwmFanCount, MonitorUnit::kRpm};
inline constexpr MonitorInput kCpuVoltageInput{kHwmBank0, kHwmCpuVoltage, MonitorUnit::kMillivolts,
                                               8, 1};
// The memory rail is read through a divider by two.
inline constexpr MonitorInput kMemoryVoltageInput{kHwmBank0, kHwmMemVoltage,
                                                  MonitorUnit::kMillivolts, 16, 1};
inline constexpr MonitorInput kChipsetVoltageInput{kHwmBank0, kHwmChipsetVoltage,
                                                   MonitorUnit::kMillivolts, 8, 1};
// The +12 V rail is read through a divider by 6.6: 52.8 mV per step.
inline constexpr MonitorInput k12VInput{kHwmBank0, kHwm12V, MonitorUnit::kMillivolts, 528, 10};

// The value in the input's unit, truncated toward zero. A fan count of 0 means no pulses: the
// fan stands.
constexpr int UnitsFromRaw(const MonitorInput& input, int raw) {
    switch (input.unit) {
        case MonitorUnit::kCelsius:
            return raw;
        case MonitorUnit::kRpm:
            return raw == 0 ? 0 : (kFanCountClock / raw) / kFanDivisor;
        case MonitorUnit::kMillivolts:
            return raw * input.stepNumerator / input.stepDenominator;
    }
    return 0;
}

// The raw value that the input shows for a physical value, rounded and held to one byte; a fan
// too slow to count (or standing) shows 255.
std::uint8_t RawFromUnits(const MonitorInput& input, double units);

}  // namespace tarvo::hw
