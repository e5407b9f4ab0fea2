// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Every port, register and fixed value of the one board this program drives.
namespace tarvo::hw {

// CMOS RAM beside the real-time clock, two banks of 128 bytes.
inline constexpr std::uint16_t kCmosIndexBank0 = 0x70;
inline constexpr std::uint16_t kCmosDataBank0 = 0x71;
inline constexpr std::uint16_t kCmosIndexBank1 = 0x72;
inline constexpr std::uint16_t kCmosDataBank1 = 0x73;

// Super I/O configuration space (ISA PnP layout).
inline constexpr std::uint16_t kSioIndex = 0x2E;
inline constexpr std::uint16_t kSioData = 0x2F;
inline constexpr std::uint8_t kSioEntryKey = 0x87;
inline constexpr std::uint8_t kSioExitKey = 0xAA;
inline constexpr std::uint8_t kSioLogicalDevice = 0x07;
inline constexpr std::uint8_t kSioActivate = 0x30;
inline constexpr std::uint8_t kSioF0 = 0xF0;
inline constexpr std::uint8_t kSioF1 = 0xF1;
inline constexpr std::uint8_t kSioF2 = 0xF2;

// Logical devices that carry the voltage controls.
inline constexpr std::uint8_t kLdnMemoryVoltage = 0x07;
inline constexpr std::uint8_t kLdnChipsetVoltage = 0x09;
inline constexpr std::uint8_t kLdnCpuVoltage = 0x0B;

// Hardware monitor of the Super I/O chip.
inline constexpr std::uint16_t kHwmIndex = 0x295;
inline constexpr std::uint16_t kHwmData = 0x296;
inline constexpr std::uint8_t kHwmBankSelect = 0x4E;
inline constexpr std::uint8_t kHwmBank0 = 0x80;
inline constexpr std::uint8_t kHwmBank1 = 0x81;
inline constexpr std::uint8_t kHwmFanOutput = 0x03;       // bank 0
inline constexpr std::uint8_t kHwmFanControl = 0x04;      // bank 0
inline constexpr std::uint8_t kHwmCpuVoltage = 0x20;      // bank 0
inline constexpr std::uint8_t kHwm12V = 0x21;             // bank 0
inline constexpr std::uint8_t kHwmMemVoltage = 0x24;      // bank 0
inline constexpr std::uint8_t kHwmChipsetVoltage = 0x25;  // bank 0
inline constexpr std::uint8_t kHwmFanCount = 0x29;        // bank 0
inline constexpr std::uint8_t kHwmCpuTemperature = 0x50;  // bank 1

// Chipset CPU clock register, one 16-bit word.
inline constexpr std::uint16_t kClockRegister = 0x1808;

// The port ranges the program touches, what each is and what stops working without it; nothing
// else may be granted or driven.
struct PortRange {
    std::uint16_t first;
    std::uint16_t count;

    bool Holds(std::uint16_t port) const { return port >= first && port - first < count; }
};

struct DirectRange {
    PortRange range;
    const char* device;     // as the user knows it, in a refusal reason
    const char* functions;  // what is off while the range is refused
    bool essential;         // refused: no access at all instead of partial access
};

inline constexpr std::size_t kSuperIoRange = 0;
inline constexpr std::size_t kCmosBank0Range = 1;
inline constexpr std::size_t kCmosBank1Range = 2;
inline constexpr std::size_t kMonitorRange = 3;
inline constexpr std::size_t kClockRange = 4;

inline constexpr std::array<DirectRange, 5> kDirectRanges = {{
    {{kSioIndex, 2}, "Super I/O", "the voltage controls", false},
    {{kCmosIndexBank0, 2}, "CMOS RAM", "the BIOS settings", true},
    {{kCmosIndexBank1, 2}, "CMOS RAM", "the BIOS settings", true},
    {{kHwmIndex, 2}, "hardware monitor", "the hardware monitor readout and the fan control", false},
    {{kClockRegister, 2}, "CPU clock register", "the CPU clock", true},
}};

}  // namespace tarvo::hw
