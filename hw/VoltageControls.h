// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// The board's voltage regulators behind the Super I/O's logical devices, and the fan's mode bits
// in the hardware monitor: what each register bit and code means.
namespace tarvo::hw {

// CPU voltage, logical device 0x0B: bit 7 of register 0xF0 selects the board's own voltage over
// the code in bits 3-0 of register 0xF1.
inline constexpr std::uint8_t kCpuVoltageBoardDefault = 0x80;
inline constexpr std::uint8_t kCpuVoltageCodeBits = 0x0F;
// By code: 25 mV steps down from 1550 mV with no code for 1500 mV; codes 0xE and 0xF continue
// the steps below 1200 mV.
inline constexpr int kCpuVoltageCodeMv[16] = {1550, 1525, 1475, 1450, 1425, 1400, 1375, 1350,
                                              1325, 1300, 1275, 1250, 1225, 1200, 1175, 1150};

constexpr int CpuVoltageMv(std::uint8_t code) {
    return kCpuVoltageCodeMv[code & kCpuVoltageCodeBits];
}

// Memory voltage, logical device 0x07: bit 0 of register 0x30 activates the regulator; with
// bits 0x43 of register 0xF0 all set the board's own voltage applies. Bits 6, 1 and 0 of
// register 0xF1 form a code 0-7; the voltage is raised by (7 - code) steps of 20 mV.
inline constexpr std::uint8_t kMemoryVoltageActive = 0x01;
inline constexpr std::uint8_t kMemoryVoltageBoardDefault = 0x43;
// Chipset voltage, logical device 0x09: bit 1 of register 0x30 activates the regulator; bits 1-0
// of register 0xF1 raise the voltage in steps of 20 mV.
inline constexpr std::uint8_t kChipsetVoltageActive = 0x02;
inline constexpr int kVoltageRaiseStepMv = 20;

constexpr int MemoryVoltageRaiseMv(std::uint8_t regF1) {
    const int code = ((regF1 >> 6) & 1) * 4 + (regF1 & 0x03);
    return (7 - code) * kVoltageRaiseStepMv;
}

constexpr int ChipsetVoltageRaiseMv(std::uint8_t regF1) {
    return (regF1 & 0x03) * kVoltageRaiseStepMv;
}

// Fan, monitor register 0x04 (bank 0): bits 5-4 not both clear hand the fan to the chip's
// automatic mode; cleared, the fan follows the output register 0x03.
inline constexpr std::uint8_t kFanAutomaticBits = 0x30;

}  // namespace tarvo::hw
