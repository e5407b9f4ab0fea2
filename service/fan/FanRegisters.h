// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "hw/PortIo.h"

// The fan's two registers of monitor bank 0 as fan control reads and writes them: the output
// (0x03, the duty) and the control register (0x04, whose bits 5-4 give the fan to the chip's own
// automatic mode).
namespace tarvo::service::fan {

struct FanRegisters {
    std::uint8_t output = 0;
    std::uint8_t control = 0;

    bool operator==(const FanRegisters&) const = default;
};

// Both registers, read in one go.
FanRegisters ReadFanRegisters(hw::PortIo& io);

// Takes the fan from the chip's mode and sets the duty: the fan command's own sequence (bank 0,
// bits 5-4 of 0x04 cleared, 0x03 written), with any duty 0-255.
void TakeFan(hw::PortIo& io, std::uint8_t duty);

// The duty alone, while fan control holds the fan: bank 0, then 0x03.
void WriteDuty(hw::PortIo& io, std::uint8_t duty);

// What the fan is handed back as: the registers as recorded, or, where the recorded mode was
// manual too (nobody would drive it after us), full duty in that mode.
FanRegisters HandBack(FanRegisters recorded);

// Writes `HandBack(recorded)`: bank 0, the output 0x03 first, then 0x04, so that the chip's mode
// takes over with its output already set.
void RestoreFan(hw::PortIo& io, FanRegisters recorded);

}  // namespace tarvo::service::fan
