// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/CpuClock.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "RecordingBackend.h"
#include "TestImages.h"
#include "res/Ids.h"

namespace tarvo::settings {
namespace {

using test::outw;

// Pins how a CPU clock in MHz becomes a PLL word, how that word is written to and read from port
// 0x1808, and how a target is kept in the CMOS image. The word holds N in bits 9 to 15 and M in
// bits 0 to 8, and the clock is 193.75 * N / M. FindPllSetting is checked against literal words
// and against FindPllSettingByScan; the port tests then expect the same words from SetCpuClock. A
// target without a pair gives 0, and SetCpuClock then returns false and writes nothing.
TEST(FindPllSetting, FirstPairWithinOneMegahertz) {
    struct Case {
        int target;
        int word;
    };
    const Case cases[] = {
        {200, 0x381B},  // N 28, M 27 at 200.926, before the exact 32/31
        {205, 0x2210}, {210, 0x1A0C}, {220, 0x220F}, {240, 0x2A11}, {280, 0x1A09},
        {387, 0x0401}, {388, 0x0401}, {500, 0x3E0C}, {999, 0x860D},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindPllSetting(c.target), c.word) << c.target;
        EXPECT_EQ(FindPllSettingByScan(c.target), c.word) << c.target;
    }
}

TEST(FindPllSetting, TargetsWithoutAPair) {
    // A target can be out of reach right beside a reachable one: 2/1 gives 387.5, which serves 387
    // and 388, while 386 and 389 are each 1.5 away.
    const int targets[] = {386, 389, 578, 579, 580, 583, 584, 677, 770, 771, 772, 773,
                           774, 776, 777, 778, 779, 780, 870, 873, 874, 903, 962, 963,
                           964, 965, 966, 967, 970, 971, 972, 973, 974, 975};
    for (int target : targets) {
        EXPECT_EQ(FindPllSetting(target), 0) << target;
        EXPECT_EQ(FindPllSettingByScan(target), 0) << target;
    }
    // Counting over 200 to 999 shows that the list is complete: the loop above proves every entry,
    // so an equal total leaves no room for an unlisted target.
    int withoutPair = 0;
    for (int target = 200; target <= 999; ++target) {
        withoutPair += FindPllSetting(target) == 0;
    }
    EXPECT_EQ(withoutPair, static_cast<int>(std::size(targets)));
}

// The shortcut must give the plain scan's answer for every target, not only the useful ones.
class FindPllSettingRange : public testing::TestWithParam<int> {};

TEST_P(FindPllSettingRange, SameAsThePlainScan) {
    // The block length must equal the step of the range below: starts from -1000 to 27000 then
    // cover every target up to 30999 without a gap.
    const int first = GetParam();
    for (int target = first; target < first + 4000; ++target) {
        ASSERT_EQ(FindPllSetting(target), FindPllSettingByScan(target)) << target;
    }
}

INSTANTIATE_TEST_SUITE_P(MinusOneThousandTo30000, FindPllSettingRange,
                         testing::Range(-1000, 31000, 4000));

TEST(FindPllSetting, SameAsThePlainScanAtTheExtremes) {
    // The fastest clock is 127 * 193.75 = 24606.25, a float stops holding every integer at 1 <<
    // 24, and one more or less than the int limits would overflow.
    for (int target : {INT_MIN, INT_MIN + 1, -1, 0, 1, 2, 24605, 24606, 24607, (1 << 24) - 1,
                       1 << 24, (1 << 24) + 1, INT_MAX - 1, INT_MAX}) {
        EXPECT_EQ(FindPllSetting(target), FindPllSettingByScan(target)) << target;
    }
    EXPECT_EQ(FindPllSetting(24606), 0xFE01);  // N 127, M 1: the fastest clock
}

class CpuClockPort : public testing::Test {
protected:
    test::RecordingBackend backend;
    hw::PortIo io{backend};
};

TEST_F(CpuClockPort, PresetsWriteTheirClockWord) {
    struct Case {
        int command;
        std::uint16_t word;
    };
    const Case cases[] = {
        {res::ID_CPU_CLOCK_DEFAULT, 0x381B}, {res::ID_CPU_CLOCK_205, 0x2210},
        {res::ID_CPU_CLOCK_210, 0x1A0C},     {res::ID_CPU_CLOCK_220, 0x220F},
        {res::ID_CPU_CLOCK_240, 0x2A11},     {res::ID_CPU_CLOCK_280, 0x1A09},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Without this the log would still hold the previous preset's write, and the comparison
        // with a single write would fail.
        backend.log.clear();
        const auto target = CpuClockPresetTarget(c.command);
        ASSERT_TRUE(target.has_value());
        EXPECT_TRUE(SetCpuClock(io, *target));
        EXPECT_EQ(backend.log, (std::vector{outw(0x1808, c.word)}));
    }
    for (int command : {res::ID_CPU_CLOCK_MORE, res::ID_CPU_CLOCK_TITLE, res::ID_VGA_CLOCK_500}) {
        EXPECT_FALSE(CpuClockPresetTarget(command).has_value()) << command;
    }
}

TEST_F(CpuClockPort, TargetWithoutPairWritesNothing) {
    for (int target : {386, 389, 903, -5, 30000}) {
        EXPECT_FALSE(SetCpuClock(io, target)) << target;
    }
    EXPECT_TRUE(backend.log.empty());
    EXPECT_TRUE(SetCpuClock(io, 999));
    EXPECT_EQ(backend.log, (std::vector{outw(0x1808, 0x860D)}));
}

TEST_F(CpuClockPort, StartValueIsTheCurrentClock) {
    struct Case {
        std::uint16_t word;
        int mhz;
    };
    // 0x1A0C is 13/12, or 209.896, cut to 209, so the 210 preset reads back one lower. A word with
    // M 0 gives 0 instead of a division by zero.
    const Case cases[] = {{0x1A0C, 209}, {0x381B, 200}, {0x1A00, 0}, {0x0001, 0}, {0xFE01, 24606}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        backend.log.clear();
        backend.queuedReads = {c.word};
        EXPECT_EQ(CpuClockStartValue(io), c.mhz);
        EXPECT_EQ(backend.log, (std::vector{test::inw(0x1808, c.word)}));
    }
}

TEST(StoreCpuClockTarget, LowByteAndBitEightKeepingTheRest) {
    hw::CmosImage image = test::PatternImage();
    image[0xD9] = 0xAA;
    // Comparing whole images also catches a write to any byte other than 0xD8 and 0xD9.
    hw::CmosImage expected = image;

    // 300 is 0x12C: 0x2C goes to the low byte, and bit 8 turns 0xAA into 0xAB.
    StoreCpuClockTarget(image, 300);
    expected[0xD8] = 0x2C;
    expected[0xD9] = 0xAB;
    EXPECT_EQ(image, expected);

    StoreCpuClockTarget(image, 220);
    expected[0xD8] = 0xDC;
    expected[0xD9] = 0xAA;
    EXPECT_EQ(image, expected);

    StoreCpuClockTarget(image, 999);  // 999 modulo 512 is what the two bytes can hold
    expected[0xD8] = 0xE7;
    expected[0xD9] = 0xAB;
    EXPECT_EQ(image, expected);

    image[0xD9] = 0x55;
    StoreCpuClockTarget(image, 200);
    EXPECT_EQ(image[0xD8], 0xC8);
    EXPECT_EQ(image[0xD9], 0x54);
}

}  // namespace
}  // namespace tarvo::settings
