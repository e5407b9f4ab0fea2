// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdint>
#include <ostream>

#include <gtest/gtest.h>

#include "hw/ClockWord.h"

namespace tarvo::hw {
namespace {

struct ClockCase {
    std::uint16_t word;
    int n;
    int m;
    int mhz;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << "word 0x" << std::hex << c.word;
}

// Includes the field limits, M = 0 (no clock), N = 0, an exact result and one that truncates.
constexpr ClockCase kClockCases[] = {
    {0xFFFF, 127, 511, 48},  // 127 x 193.75 / 511 = 48.15
    {0x0201, 1, 1, 193},     // 193.75
    {0x401F, 32, 31, 200},   // exactly 200
    {0x4020, 32, 32, 193},   // 193.75 truncates toward zero
    {0x4000, 32, 0, 0},      {0x0001, 0, 1, 0}, {0x0000, 0, 0, 0}, {0x381B, 28, 27, 200},  // 200.93
    {0xFE01, 127, 1, 24606},
};

class ClockWordFields : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockWordFields, SplitsAndConverts) {
    const ClockCase& c = GetParam();
    EXPECT_EQ(ClockN(c.word), c.n);
    EXPECT_EQ(ClockM(c.word), c.m);
    EXPECT_EQ(ClockMhz(c.word), c.mhz);
    EXPECT_EQ(ComposeClockWord(c.n, c.m), c.word);
}

INSTANTIATE_TEST_SUITE_P(Words, ClockWordFields, testing::ValuesIn(kClockCases));

}  // namespace
}  // namespace tarvo::hw
