// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// How the board's controls turn into what its sensors measure. All of it is deterministic: the
// same controls and the same number of elapsed seconds give the same readings.
namespace tarvo::sim {

inline constexpr int kDefaultCpuMv = 1350;
inline constexpr int kDefaultMemoryMv = 1800;
inline constexpr int kDefaultChipsetMv = 1200;
inline constexpr double kPlus12Mv = 12040;
inline constexpr int kFanSlowestRpm = 900;   // fan output 0x00
inline constexpr int kFanFastestRpm = 3300;  // fan output 0xFF, or automatic mode
inline constexpr double kAmbientCelsius = 30;
inline constexpr double kHottestCelsius = 125;

// CPU core voltage from logical device 0x0B: register 0xF0 bit 7 set selects the board's own
// voltage, clear selects the code in register 0xF1 (its bits 3-0).
int CpuVoltageMv(std::uint8_t regF0, std::uint8_t regF1);

// Memory voltage from logical device 0x07: without bit 0 of the activation register, or with
// bits 0, 1 and 6 of register 0xF0 all set, the board's own voltage; otherwise bits 6, 1 and 0 of
// register 0xF1 form a 3-bit code whose all-ones value is +0 mV and every step below it +20 mV.
int MemoryVoltageMv(std::uint8_t activation, std::uint8_t regF0, std::uint8_t regF1);

// Chipset voltage from logical device 0x09: with bit 1 of the activation register set, bits 1-0
// of register 0xF1 raise it by 20 mV a step.
int ChipsetVoltageMv(std::uint8_t activation, std::uint8_t regF1);

// Fan speed from monitor registers 0x03 (output, linear from slowest to fastest) and 0x04 (bits
// 5-4 not zero: the chip's automatic mode, which here runs the fan at full speed).
int FanRpm(std::uint8_t output, std::uint8_t control);

// The clock the clock word stands for, without truncation; 0 when M is 0.
double CpuClockMhz(std::uint16_t clockWord);

// Where the CPU temperature settles: ambient plus the CPU's power (rising with the clock and with
// the square of the voltage) times the cooler's thermal resistance (falling with fan speed).
double EquilibriumCelsius(double clockMhz, int cpuMv, int fanRpm);

// The CPU's temperature, the sensor noise of the current second and the noise generator.
struct ThermalState {
    double celsius = 0;
    double noise = 0;  // added to what the sensor shows, within +-kNoiseCelsius
    std::uint64_t rng = 0;

    bool operator==(const ThermalState&) const = default;
};
inline constexpr double kNoiseCelsius = 0.4;

// A CPU that has rested at `equilibrium`, with the generator at its fixed seed.
ThermalState SettledThermalState(double equilibrium);

// One second of model time: the temperature closes a tenth of its distance to `equilibrium` and
// the sensor noise is drawn anew.
void StepOneSecond(ThermalState& state, double equilibrium);

}  // namespace tarvo::sim
