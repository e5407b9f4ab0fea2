// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimTestSupport.h"
#include "hw/BoardPorts.h"
#include "hw/ClockWord.h"
#include "hw/CmosImage.h"

namespace tarvo::sim::test {
namespace {

using namespace tarvo::hw;
using namespace std::chrono_literals;

// The high byte comes first: 0x12 at high and 0x34 after it give 0x1234.
std::uint16_t StoredChecksum(const CmosImage& c, int high) {
    return c[high] << 8 | c[high + 1];
}

// A whole run of the program against the board, then the next run on the saved state.
using FullSequenceTest = SimBoardTest;

TEST_F(FullSequenceTest, ProgramRunThenNextRunSeesTheSameBoard) {
    OpenEnabled();
    CmosImage loaded;
    ReadCmosImage(*io, loaded);
    const CmosImage factory = FactoryState().cmos;
    // The clock sits below 0x0E and follows the wall time, so only the bytes from there up can be
    // expected to match the factory image.
    for (int a = 0x0E; a <= 0xFF; ++a) {
        ASSERT_EQ(loaded[a], factory[a]) << "address " << a;
    }
    EXPECT_EQ(loaded[0x00], 0x09) << "seconds of the wall time";
    EXPECT_EQ(StoredChecksum(loaded, cmos::kChecksum1High),
              CmosSum(loaded, cmos::kChecksum1First, cmos::kChecksum1Last));
    EXPECT_EQ(StoredChecksum(loaded, cmos::kChecksum2High),
              CmosSum(loaded, cmos::kChecksum2First, cmos::kChecksum2Last));

    // BIOS settings, then Save.
    CmosImage image = loaded;
    image[cmos::kLogo.address] = 0x00;
    image[cmos::kLan.address] |= 0x04;
    // 300 is 0x12C, split into 0x2C here and 0x01 in the high byte, where the other bits are kept.
    image[cmos::kCpuClockLow.address] = 0x2C;  // 300 MHz
    image[cmos::kCpuClockHigh.address] |= 0x01;
    WriteCmosImage(*io, image);
    // The test never sets the checksum bytes, so a change here means WriteCmosImage recomputed
    // them in the caller's image, which the later comparisons rely on.
    EXPECT_NE(StoredChecksum(image, cmos::kChecksum2High),
              StoredChecksum(loaded, cmos::kChecksum2High));

    // Live controls and the readout.
    SetCpuVoltageCode(*io, 0x05);      // 1400 mV
    SetMemoryVoltageCode(*io, 0x41);   // +40 mV
    SetChipsetVoltageCode(*io, 0x02);  // +40 mV
    SetFanOutput(*io, 0x00);
    io->WriteClockRegister(static_cast<std::uint16_t>(ComposeClockWord(31, 20)));
    Advance(30s);
    // The CPU reading counts in steps of 8 mV: 1400 / 8 = 175.
    EXPECT_EQ(Monitor(kHwmBank0, kHwmCpuVoltage), 175);
    EXPECT_EQ(Monitor(kHwmBank0, kHwmMemVoltage), 115);
    EXPECT_EQ(Monitor(kHwmBank0, kHwmChipsetVoltage), 155);
    EXPECT_EQ(Monitor(kHwmBank0, kHwmFanCount), 188);
    EXPECT_EQ(ClockMhz(io->ReadClockRegister()), 300);
    const int temperature = Temperature();
    EXPECT_GT(temperature, 50);

    CmosImage reread;
    ReadCmosImage(*io, reread);
    for (int a = cmos::kFirstWritten; a <= 0xFF; ++a) {
        ASSERT_EQ(reread[a], image[a]) << "address " << a;
    }
    // No save is asked for here: the next run depends on the state having reached its file by the
    // time the board is gone.
    board.reset();  // the program ends

    OpenEnabled();
    CmosImage next;
    ReadCmosImage(*io, next);
    for (int a = cmos::kFirstWritten; a <= 0xFF; ++a) {
        ASSERT_EQ(next[a], image[a]) << "address " << a;
    }
    EXPECT_EQ(io->ReadClockRegister(), ComposeClockWord(31, 20));
    EXPECT_EQ(Monitor(kHwmBank0, kHwmCpuVoltage), 175);
    EXPECT_EQ(Monitor(kHwmBank0, kHwmFanCount), 188);
    // Advance is not called between the runs, so the temperature has to come back from the file
    // unchanged.
    EXPECT_EQ(Temperature(), temperature) << "the CPU is as warm as it was left";
    EXPECT_TRUE(board->State().superIo.configMode) << "the program never leaves it";
}

}  // namespace
}  // namespace tarvo::sim::test
