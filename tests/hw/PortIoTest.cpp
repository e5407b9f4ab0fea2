// SPDX-License-Identifier: GPL-3.0-or-later
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordingBackend.h"
#include "hw/PortIo.h"

namespace tarvo::hw {
namespace {

using test::Access;
using test::inb;
using test::inw;
using test::outb;
using test::outw;
using test::RecordingBackend;

// One operation, the values the bus answers, and the exact accesses it must make.
struct PortIoCase {
    std::string name;
    // Operations that only write return nullopt, which differs from a read that returned 0.
    std::function<std::optional<int>(PortIo&)> run;  // the operation's result, if it has one
    // Handed out in order, one for each read the operation makes.
    std::vector<std::uint16_t> reads;
    std::vector<Access> expected;
    std::optional<int> result;
};

void PrintTo(const PortIoCase& c, std::ostream* os) {
    *os << c.name;
}

// The names must be unique and purely alphanumeric, as they become part of the test names. The
// undriven cases answer with all bits set: 0xFF and 0xFFFF must come back as the plain values 255
// and 65535, not as an error or a negative number.
std::vector<PortIoCase> Cases() {
    return {
        {"ReadPortByteUndriven",
         [](PortIo& io) { return io.ReadPortByte(0x71); },
         {0xFF},
         {inb(0x71, 0xFF)},
         255},
        {"ReadPortWordUndriven",
         [](PortIo& io) { return io.ReadPortWord(0x1808); },
         {0xFFFF},
         {inw(0x1808, 0xFFFF)},
         65535},
        {"WritePortByteLow8",
         [](PortIo& io) {
             // The value is wider than the port on purpose: only the low 8 bits, 0x34, may go out.
             io.WritePortByte(0x70, 0x1234);
             return std::nullopt;
         },
         {},
         {outb(0x70, 0x34)},
         std::nullopt},
        {"WritePortWordLow16",
         [](PortIo& io) {
             // Likewise for a word: 0x12345678 is cut to its low 16 bits, 0x5678.
             io.WritePortWord(0x1808, 0x12345678);
             return std::nullopt;
         },
         {},
         {outw(0x1808, 0x5678)},
         std::nullopt},
        {"EnterSuperIoConfig",
         [](PortIo& io) {
             // The key 0x87 has to go to the index port twice in a row, with no access in between.
             io.EnterSuperIoConfig();
             return std::nullopt;
         },
         {},
         {outb(0x2E, 0x87), outb(0x2E, 0x87)},
         std::nullopt},
        {"SelectLogicalDevice",
         [](PortIo& io) {
             // The device number is itself a register: index 0x07 first, then the number through
             // the data port.
             io.SelectLogicalDevice(0x0B);
             return std::nullopt;
         },
         {},
         {outb(0x2E, 0x07), outb(0x2F, 0x0B)},
         std::nullopt},
        {"WriteSuperIoRegister",
         [](PortIo& io) {
             io.WriteSuperIoRegister(0xF1, 0x5A);
             return std::nullopt;
         },
         {},
         {outb(0x2E, 0xF1), outb(0x2F, 0x5A)},
         std::nullopt},
        {"ModifySuperIoRegisterClearsBit7",
         [](PortIo& io) {
             // The second argument masks the bits to keep, the third gives the bits to set: 0xC5 &
             // 0x7F = 0x45. The index is written once and serves both the read and the write that
             // follows.
             io.ModifySuperIoRegister(0xF0, 0x7F, 0x00);
             return std::nullopt;
         },
         {0xC5},
         {outb(0x2E, 0xF0), inb(0x2F, 0xC5), outb(0x2F, 0x45)},
         std::nullopt},
        {"ModifySuperIoRegisterSetsBits",
         [](PortIo& io) {
             // Both steps together: 0x5C & 0xF0 = 0x50, then | 0x03 = 0x53. The old low four bits
             // must be gone.
             io.ModifySuperIoRegister(0x30, 0xF0, 0x03);
             return std::nullopt;
         },
         {0x5C},
         {outb(0x2E, 0x30), inb(0x2F, 0x5C), outb(0x2F, 0x53)},
         std::nullopt},
        {"SelectMonitorBank",
         [](PortIo& io) {
             // The bank is chosen by writing it to register 0x4E, through the same index and data
             // ports as any other monitor register.
             io.SelectMonitorBank(0x81);
             return std::nullopt;
         },
         {},
         {outb(0x295, 0x4E), outb(0x296, 0x81)},
         std::nullopt},
        {"ReadMonitorRegisterSelectsBankFirst",
         [](PortIo& io) { return io.ReadMonitorRegister(0x81, 0x50); },
         {0x2A},
         {outb(0x295, 0x4E), outb(0x296, 0x81), outb(0x295, 0x50), inb(0x296, 0x2A)},
         0x2A},
        {"ReadMonitorRegisterUndriven",
         [](PortIo& io) { return io.ReadMonitorRegister(0x80, 0x29); },
         {0xFF},
         {outb(0x295, 0x4E), outb(0x296, 0x80), outb(0x295, 0x29), inb(0x296, 0xFF)},
         255},
        {"WriteMonitorRegister",
         [](PortIo& io) {
             // Unlike ReadMonitorRegister, this selects no bank: the log holds just index and
             // data. Where the bank matters, the caller has to call SelectMonitorBank first, and
             // an earlier ReadMonitorRegister leaves its own bank selected.
             io.WriteMonitorRegister(0x03, 0x7F);
             return std::nullopt;
         },
         {},
         {outb(0x295, 0x03), outb(0x296, 0x7F)},
         std::nullopt},
        {"ModifyMonitorRegister",
         [](PortIo& io) {
             // 0xFF & 0xCF = 0xCF clears bits 4 and 5 and keeps the others. No bank is selected
             // here either.
             io.ModifyMonitorRegister(0x04, 0xCF, 0x00);
             return std::nullopt;
         },
         {0xFF},
         {outb(0x295, 0x04), inb(0x296, 0xFF), outb(0x296, 0xCF)},
         std::nullopt},
        {"ReadClockRegister",
         [](PortIo& io) { return io.ReadClockRegister(); },
         {0x381B},
         {inw(0x1808, 0x381B)},
         0x381B},
        {"WriteClockRegister",
         [](PortIo& io) {
             // The clock word goes out in one 16-bit access, not as two bytes.
             io.WriteClockRegister(0x381B);
             return std::nullopt;
         },
         {},
         {outw(0x1808, 0x381B)},
         std::nullopt},
    };
}

class PortIoAccesses : public testing::TestWithParam<PortIoCase> {};

// The log is compared as a whole, so an extra access, a missing one or two in the wrong order all
// fail, even if the result is right.
TEST_P(PortIoAccesses, MakesExactlyItsAccessesInOrder) {
    const PortIoCase& c = GetParam();
    RecordingBackend backend;
    backend.queuedReads.assign(c.reads.begin(), c.reads.end());
    PortIo io(backend);

    const std::optional<int> result = c.run(io);

    EXPECT_THAT(backend.log, testing::ElementsAreArray(c.expected));
    EXPECT_EQ(result, c.result);
    // A leftover value means the operation read less often than its case says.
    EXPECT_TRUE(backend.queuedReads.empty()) << "fewer reads than scripted";
    // No operation asks for port access by itself; that stays a separate call to EnablePortAccess.
    EXPECT_EQ(backend.enableCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(Operations, PortIoAccesses, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<PortIoCase>& info) {
                             return info.param.name;
                         });

// A refusal is used because its text shows that the backend's answer arrives unaltered. The empty
// log shows that asking touches no port.
TEST(PortIo, EnablePortAccessAsksTheBackendOnceAndPassesItsAnswerOn) {
    RecordingBackend backend;
    backend.enableResult = {false, "simulated refusal"};
    PortIo io(backend);

    const EnableResult result = io.EnablePortAccess();

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "simulated refusal");
    EXPECT_EQ(backend.enableCalls, 1);
    EXPECT_TRUE(backend.log.empty());
}

// The chip is left in configuration mode on purpose: an exit key or any other write to the index
// port after the last data write would change what the firmware finds.
TEST(PortIo, SuperIoSequenceEndsWithItsDataWrite) {
    RecordingBackend backend;
    // The one read belongs to ModifySuperIoRegister: 0x80 & 0x7F = 0x00, the value of the last
    // write.
    backend.queuedReads = {0x80};
    PortIo io(backend);

    // Entering configuration mode comes first and the device is selected before its registers are
    // written. Each call adds only its own accesses, so the key and the device number appear once
    // for the whole sequence.
    io.EnterSuperIoConfig();
    io.SelectLogicalDevice(0x0B);
    io.WriteSuperIoRegister(0x30, 0x01);
    io.ModifySuperIoRegister(0xF0, 0x7F, 0x00);

    const std::vector<Access> expected = {
        outb(0x2E, 0x87), outb(0x2E, 0x87), outb(0x2E, 0x07), outb(0x2F, 0x0B), outb(0x2E, 0x30),
        outb(0x2F, 0x01), outb(0x2E, 0xF0), inb(0x2F, 0x80),  outb(0x2F, 0x00),
    };
    EXPECT_THAT(backend.log, testing::ElementsAreArray(expected));
}

}  // namespace
}  // namespace tarvo::hw
