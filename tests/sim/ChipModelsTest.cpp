// SPDX-License-Identifier: GPL-3.0-or-later
#include <vector>

#include "SimTestSupport.h"
#include "hw/BoardPorts.h"

namespace tarvo::sim::test {
namespace {

using namespace tarvo::hw;

using SuperIoTest = SimBoardTest;

TEST_F(SuperIoTest, DataPortIgnoresWritesAndReadsFfOutsideConfigurationMode) {
    OpenEnabled();
    ASSERT_FALSE(board->State().superIo.configMode);
    // The chip is not in configuration mode yet, so neither write may stick; the effects are
    // looked for after entering the mode below.
    io->WriteSuperIoRegister(kSioLogicalDevice, kLdnCpuVoltage);
    io->WriteSuperIoRegister(kSioF1, 0x00);
    EXPECT_EQ(io->ReadPortByte(kSioData), 0xFF);
    EXPECT_EQ(io->ReadPortByte(kSioIndex), 0xFF);

    io->EnterSuperIoConfig();
    io->WritePortByte(kSioIndex, kSioLogicalDevice);
    EXPECT_EQ(io->ReadPortByte(kSioData), 0x00) << "logical device was selected outside";
    // The stored registers start at 0x30, so the register number is shifted down by that. 0x07 is
    // the factory value, where the dropped write would have left 0x00.
    EXPECT_EQ(board->State().superIo.devices[kLdnCpuVoltage][kSioF1 - 0x30], 0x07)
        << "register was written outside configuration mode";
}

struct KeyCase {
    std::vector<std::uint8_t> indexWrites;
    bool configMode;
};

TEST_F(SuperIoTest, EntryNeedsTwoKeysInARowAndTheExitKeyLeaves) {
    // Another byte between two keys voids the first: after 0x87, 0x55, 0x87 the chip is still
    // waiting, and one more 0x87 enters. The exit key also forgets the earlier pair, so a single
    // 0x87 after 0xAA is not enough.
    const KeyCase cases[] = {
        {{0x87}, false},
        {{0x87, 0x87}, true},
        {{0x87, 0x55, 0x87}, false},
        {{0x87, 0x55, 0x87, 0x87}, true},
        {{0x87, 0x87, 0xAA}, false},
        {{0x87, 0x87, 0xAA, 0x87}, false},
        {{0x87, 0x87, 0xAA, 0x87, 0x87}, true},
        {{0x87, 0x87, 0x87}, true},  // the third is an index write
    };
    SimBoardConfig stateless = Config();
    stateless.statePath.clear();  // each case starts from the factory state
    for (const KeyCase& c : cases) {
        OpenEnabled(stateless);
        for (const std::uint8_t v : c.indexWrites) {
            io->WritePortByte(kSioIndex, v);
        }
        SCOPED_TRACE(::testing::PrintToString(c.indexWrites));
        EXPECT_EQ(board->State().superIo.configMode, c.configMode);
        EXPECT_EQ(io->ReadPortByte(kSioData) == 0xFF && io->ReadPortByte(kSioIndex) == 0xFF,
                  !c.configMode);
    }
}

TEST_F(SuperIoTest, ExitKeyStopsRegisterWrites) {
    OpenEnabled();
    io->EnterSuperIoConfig();
    io->SelectLogicalDevice(kLdnCpuVoltage);
    io->WritePortByte(kSioIndex, kSioF1);
    // The index still points at F1 when the mode is left, so the data write that follows would hit
    // that register if leaving did not block it.
    io->WritePortByte(kSioIndex, kSioExitKey);
    io->WritePortByte(kSioData, 0x0D);
    EXPECT_EQ(io->ReadPortByte(kSioData), 0xFF);

    io->EnterSuperIoConfig();
    // No logical device is selected again here, so this read counts on the choice of
    // kLdnCpuVoltage outlasting the exit and the new entry.
    io->WritePortByte(kSioIndex, kSioF1);
    EXPECT_EQ(io->ReadPortByte(kSioData), 0x07);
}

TEST_F(SuperIoTest, LogicalDevicesKeepTheirOwnRegisters) {
    OpenEnabled();
    const std::uint8_t devices[] = {kLdnMemoryVoltage, kLdnChipsetVoltage, kLdnCpuVoltage};
    const std::uint8_t registers[] = {kSioActivate, kSioF0, kSioF1, kSioF2};
    io->EnterSuperIoConfig();
    for (const std::uint8_t d : devices) {
        io->SelectLogicalDevice(d);
        for (const std::uint8_t r : registers) {
            // The device number goes in the high nibble and the register's low nibble in the low
            // one, so device 2 and register 0xF1 would give 0x21. The comparison below is not cut
            // to a byte, so a device number added to the list must stay below 16.
            io->WriteSuperIoRegister(r, static_cast<std::uint8_t>(d * 16 + (r & 0x0F)));
        }
    }
    // Reading starts only after every device is written: with shared storage the first devices
    // would show the last one's values.
    for (const std::uint8_t d : devices) {
        io->SelectLogicalDevice(d);
        for (const std::uint8_t r : registers) {
            io->WritePortByte(kSioIndex, r);
            EXPECT_EQ(io->ReadPortByte(kSioData), d * 16 + (r & 0x0F))
                << "device " << int(d) << " register " << int(r);
        }
    }

    io->SelectLogicalDevice(0x20);  // no such device
    io->WriteSuperIoRegister(kSioF1, 0x12);
    EXPECT_EQ(io->ReadPortByte(kSioData), 0xFF);
    io->WritePortByte(kSioIndex, kSioLogicalDevice);
    EXPECT_EQ(io->ReadPortByte(kSioData), 0x20);
}

using MonitorTest = SimBoardTest;

TEST_F(MonitorTest, BankSelectIsReachableFromEveryBankAndBanksAreSeparate) {
    OpenEnabled();
    io->SelectMonitorBank(kHwmBank0);
    io->WriteMonitorRegister(0x50, 0x00);  // plain storage in bank 0
    io->SelectMonitorBank(kHwmBank1);
    io->WriteMonitorRegister(kHwmFanOutput, 0x34);  // bank 1 has its own 0x03
    // Bank 1 is still selected, so this shows that the bank select register answers from there
    // too; otherwise there would be no way back to bank 0.
    io->WritePortByte(kHwmIndex, kHwmBankSelect);
    EXPECT_EQ(io->ReadPortByte(kHwmData), kHwmBank1);

    EXPECT_EQ(Monitor(kHwmBank0, kHwmFanOutput), 0xFF);
    EXPECT_EQ(Monitor(kHwmBank1, kHwmFanOutput), 0x34);
    EXPECT_EQ(Monitor(kHwmBank0, 0x50), 0x00);
    EXPECT_EQ(Monitor(kHwmBank1, kHwmCpuTemperature), 41);
    EXPECT_EQ(Monitor(0x82, kHwmFanOutput), 0xFF) << "bank 2 does not exist";
}

TEST_F(MonitorTest, ReadingsIgnoreWrites) {
    OpenEnabled();
    io->SelectMonitorBank(kHwmBank0);
    io->WriteMonitorRegister(kHwmFanCount, 0x01);
    io->WriteMonitorRegister(kHwmCpuVoltage, 0x00);
    io->SelectMonitorBank(kHwmBank1);
    io->WriteMonitorRegister(kHwmCpuTemperature, 0x00);
    EXPECT_EQ(Monitor(kHwmBank0, kHwmFanCount), 51);
    EXPECT_EQ(Monitor(kHwmBank0, kHwmCpuVoltage), 169);
    EXPECT_EQ(Monitor(kHwmBank1, kHwmCpuTemperature), 41);
}

using CmosTest = SimBoardTest;

TEST_F(CmosTest, TwoBanksWithTheirOwnIndexAndBit7Ignored) {
    OpenEnabled();
    io->WritePortByte(kCmosIndexBank0, 0x40);
    io->WritePortByte(kCmosDataBank0, 0x11);
    io->WritePortByte(kCmosIndexBank1, 0xC0);
    io->WritePortByte(kCmosDataBank1, 0x22);

    io->WritePortByte(kCmosIndexBank0, 0xC0);  // NMI mask bit set: still address 0x40
    EXPECT_EQ(io->ReadPortByte(kCmosDataBank0), 0x11);
    io->WritePortByte(kCmosIndexBank1, 0x40);  // bank 1 always addresses 0x80-0xFF
    EXPECT_EQ(io->ReadPortByte(kCmosDataBank1), 0x22);
    EXPECT_EQ(io->ReadPortByte(kCmosIndexBank1), 0x40);
    EXPECT_EQ(board->State().cmos[0x40], 0x11);
    // Bank 1 adds 0x80 to the low seven bits of the index: 0x40 + 0x80 = 0xC0, whichever of the
    // two index values was written.
    EXPECT_EQ(board->State().cmos[0xC0], 0x22);
}

// Goes through bank 0, which drops bit 7, so only addresses 0x00-0x7F can be read this way; the
// index port is left at the address.
std::uint8_t ReadCmos(hw::PortIo& io, std::uint8_t address) {
    io.WritePortByte(kCmosIndexBank0, address);
    return io.ReadPortByte(kCmosDataBank0);
}

TEST_F(CmosTest, ClockShowsTheWallTimeInBcd) {
    OpenEnabled();
    struct Case {
        RtcTime time;
        std::uint8_t expected[10];  // 0x00-0x09; alarm bytes as stored (factory 0)
    };
    // Times are year, month, day, weekday, hour, minute, second. Minute 41 reads 0x41, and the
    // year keeps only its last two digits, so 2100 reads 0x00. The weekday is expected as given,
    // not worked out from the date.
    const Case cases[] = {
        {{2026, 12, 15, 3, 22, 41, 9}, {0x09, 0, 0x41, 0, 0x22, 0, 0x03, 0x15, 0x12, 0x26}},
        {{2031, 1, 2, 5, 5, 6, 7}, {0x07, 0, 0x06, 0, 0x05, 0, 0x05, 0x02, 0x01, 0x31}},
        {{2099, 9, 30, 7, 23, 59, 59}, {0x59, 0, 0x59, 0, 0x23, 0, 0x07, 0x30, 0x09, 0x99}},
        {{2100, 1, 1, 1, 0, 0, 0}, {0x00, 0, 0x00, 0, 0x00, 0, 0x01, 0x01, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        // Only the wall time changes while the board stays open, so each read has to take the time
        // afresh rather than keep it from opening.
        wall = c.time;
        for (std::uint8_t a = 0; a < 10; ++a) {
            EXPECT_EQ(ReadCmos(*io, a), c.expected[a])
                << "year " << c.time.year << " address " << int(a);
        }
    }
}

TEST_F(CmosTest, ClockAndStatusIgnoreWritesAlarmsKeepThem) {
    OpenEnabled();
    for (std::uint8_t a = 0; a <= 0x0D; ++a) {
        io->WritePortByte(kCmosIndexBank0, a);
        io->WritePortByte(kCmosDataBank0, 0x5A);
    }
    // 0x5A survives only in the alarm bytes 0x01, 0x03 and 0x05. The rest of 0x00-0x09 shows the
    // fixture's wall time, 2026-12-15 22:41:09, and the last four are status bytes. Of the two
    // 0x26 in a row, the first is the year and the second is address 0x0A.
    const std::uint8_t expected[14] = {0x09, 0x5A, 0x41, 0x5A, 0x22, 0x5A, 0x03,
                                       0x15, 0x12, 0x26, 0x26, 0x02, 0x00, 0x80};
    for (std::uint8_t a = 0; a <= 0x0D; ++a) {
        EXPECT_EQ(ReadCmos(*io, a), expected[a]) << "address " << int(a);
    }
}

using ClockRegisterTest = SimBoardTest;

TEST_F(ClockRegisterTest, WordAtItsPortAndBytesOnTheirLanes) {
    OpenEnabled();
    EXPECT_EQ(io->ReadClockRegister(), 0x381B);
    EXPECT_EQ(io->ReadPortByte(kClockRegister), 0x1B);
    EXPECT_EQ(io->ReadPortByte(kClockRegister + 1), 0x38);

    // A byte write changes its own half and keeps the other: 0x381B becomes 0x401B, then 0x401F.
    io->WritePortByte(kClockRegister + 1, 0x40);
    EXPECT_EQ(io->ReadClockRegister(), 0x401B);
    io->WritePortByte(kClockRegister, 0x1F);
    EXPECT_EQ(io->ReadClockRegister(), 0x401F);

    io->WriteClockRegister(0x3E14);
    EXPECT_EQ(io->ReadClockRegister(), 0x3E14);
    EXPECT_EQ(io->ReadPortByte(kClockRegister + 1), 0x3E);

    // A word one port higher overlaps the register's high byte, yet it must be neither driven nor
    // stored: 0x3E stays.
    io->WritePortWord(kClockRegister + 1, 0x1234);
    EXPECT_EQ(io->ReadPortWord(kClockRegister + 1), 0xFFFF);
    EXPECT_EQ(io->ReadClockRegister(), 0x3E14);
}

using UndrivenTest = SimBoardTest;

TEST_F(UndrivenTest, OtherPortsReadFfAndIgnoreWrites) {
    OpenEnabled();
    const BoardState before = board->State();
    const std::uint16_t bytePorts[] = {0x0000, 0x002D, 0x0030, 0x006F, 0x0074, 0x0080,
                                       0x0294, 0x0297, 0x0CF8, 0x1807, 0x180A, 0xFFFF};
    for (const std::uint16_t port : bytePorts) {
        EXPECT_EQ(io->ReadPortByte(port), 0xFF) << port;
        EXPECT_EQ(io->ReadPortWord(port), 0xFFFF) << port;
        io->WritePortByte(port, 0x00);
        io->WritePortWord(port, 0x0000);
    }
    // A word access is driven only at the clock register.
    const std::uint16_t byteOnly[] = {kCmosIndexBank0, kCmosDataBank0, kCmosDataBank1, kSioIndex,
                                      kSioData,        kHwmIndex,      kHwmData};
    for (const std::uint16_t port : byteOnly) {
        EXPECT_EQ(io->ReadPortWord(port), 0xFFFF) << port;
        io->WritePortWord(port, 0x0000);
    }
    // Comparing the whole state catches a stray write wherever it landed, and reads that changed
    // something as well.
    EXPECT_EQ(board->State(), before);
}

}  // namespace
}  // namespace tarvo::sim::test
