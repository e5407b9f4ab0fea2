// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// The chipset clock word: N in bits 15-9, M in bits 8-0, standing for N x 193.75 / M MHz.
namespace tarvo::hw {

inline constexpr double kClockStepMhz = 193.75;
inline constexpr int kClockMaxN = 127;
inline constexpr int kClockMaxM = 511;

// The clock targets in MHz that a user may choose (the number dialog, for the CPU and the VGA
// clock alike).
inline constexpr int kClockTargetMinMhz = 200;
inline constexpr int kClockTargetMaxMhz = 999;

constexpr int ClockN(std::uint16_t word) {
    return word >> 9;
}
constexpr int ClockM(std::uint16_t word) {
    return word & 0x1FF;
}
constexpr int ComposeClockWord(int n, int m) {
    return n * 512 + m;
}

// The clock in whole MHz, truncated toward zero; a word whose M is 0 names no clock and gives 0.
constexpr int ClockMhz(std::uint16_t word) {
    const int m = ClockM(word);
    if (m == 0) {
        return 0;
    }
    return static_cast<int>(ClockN(word) * kClockStepMhz / m);
}

}  // namespace tarvo::hw
