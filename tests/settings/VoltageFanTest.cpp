// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/VoltageFan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "RecordingBackend.h"
#include "res/Ids.h"

namespace tarvo::settings {
namespace {

using namespace res;
using test::Access;
using test::inb;
using test::outb;
using Accesses = std::vector<Access>;

// Checks, port access by port access, what each fan and voltage command does to the hardware.
// Small builders return the expected accesses of one step, and operator+ joins them in order into
// the sequence of a whole command. ExpectSequence uses that one list twice: its reads become the
// values the recording backend hands out, and the full list is then compared with the backend's
// log. An old register value given to a builder is therefore both the input of the command and
// part of the expectation.
Accesses operator+(Accesses a, const Accesses& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The chip's own access patterns, spelled out port by port.
Accesses SioEnter() {
    // The entry key goes to the index port twice in a row. No expected sequence in these tests has
    // a closing write that leaves this mode.
    return {outb(0x2E, 0x87), outb(0x2E, 0x87)};
}
// The index must go out first, since the data port acts on the register selected last.
Accesses SioWrite(std::uint8_t index, std::uint8_t value) {
    return {outb(0x2E, index), outb(0x2F, value)};
}
// Register 0x07 selects the device that the following register numbers refer to, so this step
// comes before any access to 0x30 or 0xF0 to 0xF2.
Accesses SioSelect(std::uint8_t device) {
    return SioWrite(0x07, device);
}
// The index is written once and serves both the read and the write back.
Accesses SioModify(std::uint8_t index, std::uint8_t old, std::uint8_t written) {
    return {outb(0x2E, index), inb(0x2F, old), outb(0x2F, written)};
}

// Writes 0x80 to register 0x4E first, then changes register 0x04 and last sets the speed in
// register 0x03. The defaults show the change to 0x04: 0xFF becomes 0xCF, so bits 4 and 5 are
// cleared.
Accesses Fan(std::uint8_t speed, std::uint8_t oldControl = 0xFF, std::uint8_t newControl = 0xCF) {
    return {outb(0x295, 0x4E),       outb(0x296, 0x80), outb(0x295, 0x04), inb(0x296, oldControl),
            outb(0x296, newControl), outb(0x295, 0x03), outb(0x296, speed)};
}
// Register 0xF0 reads 0xFF before the command, so that only the cleared bit 7 shows.
Accesses CpuVoltage(std::uint8_t code) {
    return SioEnter() + SioSelect(0x0B) + SioModify(0xF0, 0xFF, 0x7F) + SioWrite(0xF1, code);
}
// The default only sets bit 7 of 0xF0 and writes no code. Reading 0x00 beforehand makes that
// single bit visible.
Accesses CpuVoltageDefault() {
    return SioEnter() + SioSelect(0x0B) + SioModify(0xF0, 0x00, 0x80);
}
// Bit 0 of 0x30 is set by read-modify-write, while 0xF0 and 0xF2 are overwritten with zero without
// being read.
Accesses MemoryVoltage(std::uint8_t code) {
    return SioEnter() + SioSelect(0x07) + SioModify(0x30, 0x00, 0x01) + SioWrite(0xF0, 0x00) +
           SioWrite(0xF1, code) + SioWrite(0xF2, 0x00);
}
Accesses MemoryVoltageDefault() {
    return SioEnter() + SioSelect(0x07) + SioModify(0x30, 0x00, 0x01) + SioModify(0xF0, 0x00, 0x43);
}
// Needs no separate default form: the default command is simply code 0x00.
Accesses ChipsetVoltage(std::uint8_t code) {
    return SioEnter() + SioSelect(0x09) + SioModify(0x30, 0x00, 0x02) + SioWrite(0xF1, code);
}

// Scripts the reads of `expected` and checks that the command makes exactly those accesses.
void ExpectSequence(int command, const Accesses& expected) {
    test::RecordingBackend backend;
    for (const Access& a : expected) {
        // Only reads need a scripted value; they are queued in the order in which the command must
        // make them.
        if (a.op == Access::InB) {
            backend.queuedReads.push_back(a.value);
        }
    }
    hw::PortIo io(backend);
    RunVoltageFanCommand(command, io);
    // Comparing the whole log catches a wrong order and an extra access as well as a wrong value.
    EXPECT_EQ(backend.log, expected);
}

TEST(VoltageFan, EveryCommandMakesItsSequence) {
    struct Case {
        int command;
        Accesses expected;
    };
    // The CPU codes rise by one from row to row while the number in the command name falls, from
    // 0x00 for 1550 to 0x0D for 1200. The memory codes are not one run: 0x42 to 0x40 are followed
    // by 0x03 to 0x00.
    const Case cases[] = {
        {ID_FAN_FULL, Fan(0xFF)},
        {ID_FAN_HIGH, Fan(0xE0)},
        {ID_FAN_MIDDLE, Fan(0x80)},
        {ID_FAN_LOW, Fan(0x00)},
        {ID_CPU_VOLTAGE_DEFAULT, CpuVoltageDefault()},
        {ID_CPU_VOLTAGE_1550, CpuVoltage(0x00)},
        {ID_CPU_VOLTAGE_1525, CpuVoltage(0x01)},
        {ID_CPU_VOLTAGE_1475, CpuVoltage(0x02)},
        {ID_CPU_VOLTAGE_1450, CpuVoltage(0x03)},
        {ID_CPU_VOLTAGE_1425, CpuVoltage(0x04)},
        {ID_CPU_VOLTAGE_1400, CpuVoltage(0x05)},
        {ID_CPU_VOLTAGE_1375, CpuVoltage(0x06)},
        {ID_CPU_VOLTAGE_1350, CpuVoltage(0x07)},
        {ID_CPU_VOLTAGE_1325, CpuVoltage(0x08)},
        {ID_CPU_VOLTAGE_1300, CpuVoltage(0x09)},
        {ID_CPU_VOLTAGE_1275, CpuVoltage(0x0A)},
        {ID_CPU_VOLTAGE_1250, CpuVoltage(0x0B)},
        {ID_CPU_VOLTAGE_1225, CpuVoltage(0x0C)},
        {ID_CPU_VOLTAGE_1200, CpuVoltage(0x0D)},
        {ID_MEM_VOLTAGE_DEFAULT, MemoryVoltageDefault()},
        {ID_MEM_VOLTAGE_20, MemoryVoltage(0x42)},
        {ID_MEM_VOLTAGE_40, MemoryVoltage(0x41)},
        {ID_MEM_VOLTAGE_60, MemoryVoltage(0x40)},
        {ID_MEM_VOLTAGE_80, MemoryVoltage(0x03)},
        {ID_MEM_VOLTAGE_100, MemoryVoltage(0x02)},
        {ID_MEM_VOLTAGE_120, MemoryVoltage(0x01)},
        {ID_MEM_VOLTAGE_140, MemoryVoltage(0x00)},
        {ID_CHIPSET_VOLTAGE_DEFAULT, ChipsetVoltage(0x00)},
        {ID_CHIPSET_VOLTAGE_20, ChipsetVoltage(0x01)},
        {ID_CHIPSET_VOLTAGE_40, ChipsetVoltage(0x02)},
        {ID_CHIPSET_VOLTAGE_60, ChipsetVoltage(0x03)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_TRUE(IsVoltageFanCommand(c.command));
        ExpectSequence(c.command, c.expected);
    }
}

// Read-modify-writes keep what they read apart from their own bits.
TEST(VoltageFan, ModifiedRegistersKeepTheirOtherBits) {
    struct Case {
        std::uint8_t old;
        std::uint8_t written;
    };
    // The fan command must clear bits 4 and 5 and nothing else: 0xA5 & 0xCF is 0x85, and 0xCF
    // comes back unchanged.
    for (const Case& c : {Case{0xFF, 0xCF}, Case{0x30, 0x00}, Case{0xA5, 0x85}, Case{0x00, 0x00},
                          Case{0xCF, 0xCF}}) {
        SCOPED_TRACE(c.old);
        ExpectSequence(ID_FAN_LOW, Fan(0x00, c.old, c.written));
    }
    ExpectSequence(ID_CPU_VOLTAGE_1350, SioEnter() + SioSelect(0x0B) + SioModify(0xF0, 0xA5, 0x25) +
                                            SioWrite(0xF1, 0x07));
    ExpectSequence(ID_CPU_VOLTAGE_DEFAULT,
                   SioEnter() + SioSelect(0x0B) + SioModify(0xF0, 0x25, 0xA5));
    // 0x94 | 0x43 is 0xD7: bits 0, 1 and 6 are set and the rest of 0x94 survives.
    ExpectSequence(
        ID_MEM_VOLTAGE_DEFAULT,
        SioEnter() + SioSelect(0x07) + SioModify(0x30, 0xF0, 0xF1) + SioModify(0xF0, 0x94, 0xD7));
    ExpectSequence(ID_CHIPSET_VOLTAGE_60, SioEnter() + SioSelect(0x09) +
                                              SioModify(0x30, 0xFD, 0xFF) + SioWrite(0xF1, 0x03));
}

TEST(VoltageFan, OtherCommandsTouchNothing) {
    for (int command : {0, ID_CPU_VOLTAGE_TITLE, ID_MEM_VOLTAGE_TITLE, ID_CHIPSET_VOLTAGE_TITLE,
                        ID_LOGO_ENABLE, ID_CPU_CLOCK_DEFAULT, ID_VGA_CLOCK_MORE}) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(IsVoltageFanCommand(command));
        // An empty expectation means an empty log, so even a read would fail the test.
        ExpectSequence(command, {});
    }
}

}  // namespace
}  // namespace tarvo::settings
