// SPDX-License-Identifier: GPL-3.0-or-later
// The CMOS RAM through the kernel's cmos_nvram0 file: the index/data sequences of the program
// become reads and writes of the matching byte, and a failed transfer stops the CMOS access
// instead of leaving a wrong byte behind.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeMachine.h"
#include "RecordingBackend.h"
#include "hw/BoardPorts.h"
#include "hw/CmosImage.h"
#include "hw/PortIo.h"
#include "hw/linux/LinuxPortBackend.h"

namespace tarvo::hw {
namespace {

using test::Access;
using test::FakeMachine;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr std::size_t kBank0Bytes = 114;
constexpr std::size_t kBothBanksBytes = 242;
constexpr int kFirst = 0x0E;  // CMOS register at offset 0 of the file

// Distinct bytes, so that an offset off by one shows.
std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return bytes;
}

class NvmemTransport : public testing::TestWithParam<std::size_t> {
protected:
    FakeMachine machine;

    void SetUp() override {
        machine.AddBoard();
        machine.SetIoports(std::string("0000-0cf7 : PCI Bus 0000:00\n  0070-00") +
                           (GetParam() == kBank0Bytes ? "71" : "77") + " : rtc0\n");
        machine.SetNvmem(Pattern(GetParam()));
    }
    bool BothBanks() const { return GetParam() == kBothBanksBytes; }

    // Bank 1 on the ports (114-byte file) is the program's own index/data sequence, untouched.
    std::vector<Access> Bank1PortReads() const {
        std::vector<Access> accesses;
        for (int a = 0x80; a <= 0xFF; ++a) {
            accesses.push_back(test::outb(kCmosIndexBank1, a));
            accesses.push_back(test::inb(kCmosDataBank1, 0x5A));
        }
        return accesses;
    }
};

TEST_P(NvmemTransport, ReadsEachRegisterAtItsOffset) {
    LinuxPortBackend backend(machine.System());
    PortIo io(backend);
    ASSERT_EQ(backend.Enable().reason, "");

    CmosImage image{};
    ReadCmosImage(io, image);

    const std::vector<std::uint8_t> file = Pattern(GetParam());
    for (int a = 0; a < 0x100; ++a) {
        SCOPED_TRACE(a);
        if (a < kFirst) {
            EXPECT_EQ(image[a], 0xFF);  // clock and status registers are not in the file
        } else if (a < 0x80 || BothBanks()) {
            EXPECT_EQ(image[a], file[a - kFirst]);
        } else {
            EXPECT_EQ(image[a], 0x5A);
        }
    }
    EXPECT_EQ(machine.state->nvmemReads, static_cast<int>(GetParam()));
    EXPECT_EQ(machine.state->ports, BothBanks() ? std::vector<Access>{} : Bank1PortReads());
    EXPECT_EQ(backend.Fault(), "");
}

TEST_P(NvmemTransport, WriteBackLandsAtTheOffsetsAndLeavesTheRestAlone) {
    LinuxPortBackend backend(machine.System());
    PortIo io(backend);
    ASSERT_TRUE(backend.Enable().ok);
    CmosImage image{};
    for (int a = 0; a < 0x100; ++a) {
        image[a] = static_cast<std::uint8_t>(0xFF - a);
    }

    WriteCmosImage(io, image);

    std::vector<std::uint8_t> expected = Pattern(GetParam());
    for (int a = cmos::kFirstWritten; a < kFirst + static_cast<int>(GetParam()); ++a) {
        expected[a - kFirst] = image[a];
    }
    EXPECT_EQ(machine.Nvmem(), expected);
    EXPECT_EQ(machine.state->nvmemWrites,
              static_cast<int>(GetParam()) - 2);  // 0x0E, 0x0F unwritten
    if (BothBanks()) {
        EXPECT_THAT(machine.state->ports, IsEmpty());
    } else {
        ASSERT_EQ(machine.state->ports.size(), 2u * 128u);
        EXPECT_EQ(machine.state->ports.back(), test::outb(kCmosDataBank1, image[0xFF]));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, NvmemTransport, testing::Values(kBank0Bytes, kBothBanksBytes),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return info.param == kBank0Bytes ? std::string("Bank0Only")
                                                              : std::string("BothBanks");
                         });

struct FailureCase {
    const char* name;
    bool write;         // the failure hits a write-back, else the load
    int failAt;         // the n-th transfer fails
    long result;        // 0: short transfer, else -errno
    std::string fault;  // part of Fault()
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

const FailureCase kFailureCases[] = {
    {"ShortReadFirst", false, 0, 0, "Reading CMOS byte 0x0E through"},
    {"ReadErrorLater", false, 5, -EIO, "Reading CMOS byte 0x13 through"},
    {"ShortWrite", true, 0, 0, "Writing CMOS byte 0x10 through"},
    {"WriteErrorMidway", true, 40, -EIO, "Writing CMOS byte 0x38 through"},
    {"WriteRefusedByKernel", true, 3, -EACCES, "Writing CMOS byte 0x13 through"},
};

class NvmemFailure : public testing::TestWithParam<FailureCase> {
protected:
    FakeMachine machine;
};

// After a failure nothing more goes to the CMOS RAM - not the rest of the file, and not bank 1 on
// the ports either - while the other functions keep working.
TEST_P(NvmemFailure, ReportsOnceAndStopsTheCmosAccess) {
    const FailureCase& c = GetParam();
    machine.AddBoard();
    machine.SetIoports("0000-0cf7 : PCI Bus 0000:00\n  0070-0071 : rtc0\n");
    const std::vector<std::uint8_t> original = Pattern(kBank0Bytes);
    machine.SetNvmem(original);
    (c.write ? machine.state->failWriteAt : machine.state->failReadAt) = c.failAt;
    machine.state->failResult = c.result;
    LinuxPortBackend backend(machine.System());
    PortIo io(backend);
    ASSERT_TRUE(backend.Enable().ok);

    CmosImage image{};
    ReadCmosImage(io, image);
    if (c.write) {
        image.fill(0x00);
        WriteCmosImage(io, image);
    }

    const std::string fault = backend.Fault();
    EXPECT_THAT(fault, HasSubstr(c.fault));
    EXPECT_THAT(fault,
                HasSubstr(c.result == 0 ? "the file ended early" : std::strerror(-c.result)));
    EXPECT_THAT(fault, HasSubstr("the BIOS settings are not saved"));
    EXPECT_EQ(fault.find('\n'), std::string::npos);
    EXPECT_EQ(c.write ? machine.state->nvmemWrites : machine.state->nvmemReads, c.failAt + 1);
    const auto bank1Writes = std::count_if(
        machine.state->ports.begin(), machine.state->ports.end(),
        [](const Access& a) { return a.op == Access::OutB && a.port == kCmosDataBank1; });
    EXPECT_EQ(bank1Writes, 0);
    if (!c.write) {
        EXPECT_THAT(machine.state->ports, IsEmpty());  // the load stopped before bank 1
    }
    if (c.write) {
        std::vector<std::uint8_t> expected = original;
        for (int i = 2; i < c.failAt + 2; ++i) {  // writes start at 0x10, offset 2
            expected[i] = 0x00;
        }
        EXPECT_EQ(machine.Nvmem(), expected);
    } else {
        EXPECT_EQ(image[kFirst + c.failAt], 0xFF);  // never a byte that was not read
        const int writesBefore = machine.state->nvmemWrites;
        WriteCmosImage(io, image);
        EXPECT_EQ(machine.state->nvmemWrites, writesBefore);
        EXPECT_EQ(machine.Nvmem(), original);
    }

    // The fault stays, and concerns the CMOS RAM only.
    EXPECT_EQ(backend.InByte(kCmosDataBank0), 0xFF);
    EXPECT_EQ(io.ReadClockRegister(), 0x381B);
    EXPECT_EQ(backend.Fault(), fault);
}

INSTANTIATE_TEST_SUITE_P(Transfers, NvmemFailure, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

// The index latch decodes as the chip does; the index port and word accesses carry no CMOS data.
TEST(NvmemLatch, FollowsTheIndexAsTheChipDecodesIt) {
    FakeMachine machine;
    machine.AddBoard();
    machine.SetIoports("0000-0cf7 : PCI Bus 0000:00\n  0070-0077 : rtc0\n");
    machine.SetNvmem(Pattern(kBothBanksBytes));
    LinuxPortBackend backend(machine.System());
    ASSERT_TRUE(backend.Enable().ok);
    const std::vector<std::uint8_t> file = Pattern(kBothBanksBytes);

    backend.OutByte(kCmosIndexBank0, 0x80 | 0x20);  // bit 7 masks NMI, register 0x20
    EXPECT_EQ(backend.InByte(kCmosDataBank0), file[0x20 - kFirst]);
    backend.OutByte(kCmosIndexBank1, 0x10);  // bank 1 register 0x90 whatever bit 7 says
    EXPECT_EQ(backend.InByte(kCmosDataBank1), file[0x90 - kFirst]);
    backend.OutByte(kCmosIndexBank0, 0x0C);  // status register C stays untouched
    EXPECT_EQ(backend.InByte(kCmosDataBank0), 0xFF);
    backend.OutByte(kCmosDataBank0, 0x00);
    EXPECT_EQ(backend.InByte(kCmosIndexBank0), 0xFF);
    EXPECT_EQ(backend.InWord(kCmosIndexBank0), 0xFFFF);
    backend.OutWord(kCmosIndexBank1, 0x4242);
    EXPECT_EQ(backend.InByte(kCmosDataBank1), file[0x90 - kFirst]);  // the latch did not move

    EXPECT_EQ(machine.state->nvmemReads, 3);
    EXPECT_EQ(machine.state->nvmemWrites, 0);
    EXPECT_EQ(machine.Nvmem(), file);
    EXPECT_THAT(machine.state->ports, IsEmpty());
}

}  // namespace
}  // namespace tarvo::hw
