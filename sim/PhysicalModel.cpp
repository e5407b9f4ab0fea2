// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/PhysicalModel.h"

#include <algorithm>

#include "hw/ClockWord.h"
#include "hw/VoltageControls.h"

namespace tarvo::sim {

namespace {

// Power: a part that does not depend on the clock and a part that grows with it, both with the
// square of the voltage; about 45 W at 200 MHz and the default voltage.
constexpr double kStaticWatts = 10;
constexpr double kDynamicWattsAt200 = 35;
// Cooler: heat sink resistance plus a part that the fan's air flow removes.
constexpr double kSinkKPerWatt = 0.15;
constexpr double kAirflowKRpmPerWatt = 300;

constexpr double kApproachPerSecond = 0.1;
constexpr std::uint64_t kNoiseSeed = 0x7A12F0C3B5D49E61;

// SplitMix64: tiny, and good enough for sensor noise.
std::uint64_t NextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
}

}  // namespace

int CpuVoltageMv(std::uint8_t regF0, std::uint8_t regF1) {
    if (regF0 & hw::kCpuVoltageBoardDefault) {
        return kDefaultCpuMv;
    }
    return hw::CpuVoltageMv(regF1);
}

int MemoryVoltageMv(std::uint8_t activation, std::uint8_t regF0, std::uint8_t regF1) {
    if (!(activation & hw::kMemoryVoltageActive) ||
        (regF0 & hw::kMemoryVoltageBoardDefault) == hw::kMemoryVoltageBoardDefault) {
        return kDefaultMemoryMv;
    }
    return kDefaultMemoryMv + hw::MemoryVoltageRaiseMv(regF1);
}

int ChipsetVoltageMv(std::uint8_t activation, std::uint8_t regF1) {
    if (!(activation & hw::kChipsetVoltageActive)) {
        return kDefaultChipsetMv;
    }
    return kDefaultChipsetMv + hw::ChipsetVoltageRaiseMv(regF1);
}

int FanRpm(std::uint8_t output, std::uint8_t control) {
    if (control & hw::kFanAutomaticBits) {
        return kFanFastestRpm;
    }
    return kFanSlowestRpm + (kFanFastestRpm - kFanSlowestRpm) * output / 0xFF;
}

double CpuClockMhz(std::uint16_t clockWord) {
    const int m = hw::ClockM(clockWord);
    return m == 0 ? 0.0 : hw::ClockN(clockWord) * hw::kClockStepMhz / m;
}

double EquilibriumCelsius(double clockMhz, int cpuMv, int fanRpm) {
    const double v = cpuMv / static_cast<double>(kDefaultCpuMv);
    const double watts = (kStaticWatts + kDynamicWattsAt200 * clockMhz / 200) * v * v;
    const double kPerWatt = kSinkKPerWatt + kAirflowKRpmPerWatt / std::max(fanRpm, 1);
    return std::clamp(kAmbientCelsius + watts * kPerWatt, kAmbientCelsius, kHottestCelsius);
}

ThermalState SettledThermalState(double equilibrium) {
    return ThermalState{equilibrium, 0.0, kNoiseSeed};
}

void StepOneSecond(ThermalState& state, double equilibrium) {
    state.celsius += (equilibrium - state.celsius) * kApproachPerSecond;
    const double unit = static_cast<double>(NextRandom(state.rng) >> 11) * 0x1.0p-53;  // [0, 1)
    state.noise = (2 * unit - 1) * kNoiseCelsius;
}

}  // namespace tarvo::sim
