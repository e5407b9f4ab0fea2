// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace tarvo::sim {

// The chipset's 16-bit CPU clock register at 0x1808. It decodes two byte lanes, as an x86 bus
// presents a 16-bit register to byte accesses: 0x1808 is the low byte (bits 7-0) and 0x1809 the
// high byte (bits 15-8); a byte write changes its lane only.
class ClockGenerator {
public:
    explicit ClockGenerator(std::uint16_t word) : word_(word) {}

    std::uint16_t Word() const { return word_; }
    void SetWord(std::uint16_t word) { word_ = word; }

    std::uint8_t ReadLane(int lane) const { return static_cast<std::uint8_t>(word_ >> (8 * lane)); }
    void WriteLane(int lane, std::uint8_t value) {
        const int shift = 8 * lane;
        word_ = static_cast<std::uint16_t>((word_ & ~(0xFF << shift)) | (value << shift));
    }

private:
    std::uint16_t word_;
};

}  // namespace tarvo::sim
