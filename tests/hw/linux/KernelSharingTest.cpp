// SPDX-License-Identifier: GPL-3.0-or-later
// How the real backend shares the board's ports with the running kernel: which transport each
// range takes on systems as /proc/ioports and /sys/module describe them, which refusal comes out,
// and that nothing reaches a port the kernel keeps.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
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

namespace fs = std::filesystem;
using test::Access;
using test::FakeMachine;
using test::IopermCall;
using testing::HasSubstr;
using testing::IsEmpty;

// Runs the backend against two tables of machines. For each sharing case the test builds a
// FakeMachine, enables a LinuxPortBackend and compares the result, the transport of each range and
// the ioperm calls with the table; then it drives the whole program through PortIo and maps the
// recorded port accesses back to their ranges. The second table spoils one source of information
// on an otherwise good machine and expects a refusal before any grant. R, P and N keep the rows
// short; their positions follow kDirectRanges.
constexpr auto R = Transport::kRefused;
constexpr auto P = Transport::kPorts;
constexpr auto N = Transport::kNvmem;
using Transports = std::array<Transport, kDirectRanges.size()>;

// /proc/ioports as root sees it on this kind of board, with the lines that differ between systems.
std::string Ioports(const std::string& cmos, const std::string& monitor,
                    const std::string& clock = "") {
    // The inserted lines must bring their own indentation and newline, and an empty string leaves
    // the line out. They sit where the addresses stay ascending: cmos before 0080, monitor nested
    // under 0290-029f, clock nested under 1800-18ff. The enclosing pnp and PNP0C02 lines are in
    // every case, also in those where the ranges inside them go to the ports, so such a
    // reservation must not count as a driver.
    return "0000-0cf7 : PCI Bus 0000:00\n"
           "  0000-001f : dma1\n"
           "  0020-0021 : pic1\n"
           "  0040-0043 : timer0\n"
           "  0060-0060 : keyboard\n"
           "  0064-0064 : keyboard\n" +
           cmos +
           "  0080-008f : dma page reg\n"
           "  00a0-00a1 : pic2\n"
           "  0290-029f : pnp 00:07\n" +
           monitor +
           "  03c0-03df : vga+\n"
           "0cf8-0cff : PCI conf1\n"
           "0d00-ffff : PCI Bus 0000:00\n"
           "  1000-107f : pnp 00:01\n"
           "    1000-1003 : ACPI PM1a_EVT_BLK\n"
           "    1004-1005 : ACPI PM1a_CNT_BLK\n"
           "  1800-18ff : PNP0C02:00\n" +
           clock +
           "  1c00-1c3f : 0000:00:01.1\n"
           "    1c00-1c3f : nForce2_smbus\n";
}

// Covers the index and data port of bank 0 only; 0x72-0x73 stay free. These strings must stay
// above kSharingCases, because initialization within a file runs from top to bottom.
const std::string kRtc0 = "  0070-0071 : rtc0\n";
// Reaches over 0x72-0x73 as well, so bank 1 also needs the nvmem file.
const std::string kRtc0Wide = "  0070-0077 : rtc0\n";
const std::string kMonitorClaim = "    0295-0296 : w83627ehf\n";

// ok does not mean that every range is usable: a held monitor or Super I/O range leaves ok true
// with a reason that names what is off, while a held CMOS or clock range refuses everything.
struct SharingCase {
    const char* name;
    std::string ioports;
    std::vector<std::string> modules;  // under /sys/module
    std::size_t nvmemBytes;            // 0: no cmos_nvram0
    bool ok;
    Transports transports;
    std::string reason;
};

// Shows the case name in test output instead of a dump of the whole struct.
void PrintTo(const SharingCase& c, std::ostream* os) {
    *os << c.name;
}

// Transports are listed for 0x2E, 0x70, 0x72, 0x295 and 0x1808. In MonitorDriverClaimed ioports
// shows only 0x295-0x296, yet 0x2E is refused too, because the loaded module w83627ehf is known to
// use it. BuiltInMonitorWithWiderClaim has no entry under /sys/module, so only the claimed range
// is lost and the reason has no modprobe advice. RtcOnBank1ThatNvmemLacks fails because 114 bytes
// hold bank 0 alone while the claim also covers bank 1.
const SharingCase kSharingCases[] = {
    {"NoRtcDriver", Ioports("", ""), {}, 0, true, {P, P, P, P, P}, ""},
    {"RtcWithBank0", Ioports(kRtc0, ""), {}, 114, true, {P, N, P, P, P}, ""},
    {"RtcWithBothBanks", Ioports(kRtc0Wide, ""), {}, 242, true, {P, N, N, P, P}, ""},
    {"RtcWithoutNvmem",
     Ioports(kRtc0, ""),
     {},
     0,
     false,
     {R, R, R, R, R},
     "The kernel driver rtc0 uses ports 0x70-0x71 (CMOS RAM)."},
    {"RtcOnBank1ThatNvmemLacks",
     Ioports(kRtc0Wide, ""),
     {},
     114,
     false,
     {R, R, R, R, R},
     "The kernel driver rtc0 uses ports 0x70-0x77 (CMOS RAM)."},
    {"MonitorDriverClaimed",
     Ioports(kRtc0, kMonitorClaim),
     {"w83627ehf"},
     114,
     true,
     {R, N, P, R, P},
     "The kernel driver w83627ehf uses ports 0x2E-0x2F (Super I/O), 0x295-0x296 (hardware "
     "monitor); unload it with: modprobe -r w83627ehf. Off until then: the voltage controls, the "
     "hardware monitor readout and the fan control."},
    {"MonitorModuleLoadedNotYetClaimed",
     Ioports(kRtc0Wide, ""),
     {"nct6775", "snd_hda_intel"},
     242,
     true,
     {R, N, N, R, P},
     "The kernel driver nct6775 uses ports 0x2E-0x2F (Super I/O), 0x295-0x296 (hardware monitor); "
     "unload it with: modprobe -r nct6775. Off until then: the voltage controls, the hardware "
     "monitor readout and the fan control."},
    {"WatchdogOnTheSuperIo",
     Ioports(kRtc0, ""),
     {"w83627hf_wdt"},
     114,
     true,
     {R, N, P, P, P},
     "The kernel driver w83627hf_wdt uses ports 0x2E-0x2F (Super I/O); unload it with: modprobe "
     "-r w83627hf_wdt. Off until then: the voltage controls."},
    {"BuiltInMonitorWithWiderClaim",
     Ioports("", "    0290-0297 : w83781d\n"),
     {},
     0,
     true,
     {P, P, P, R, P},
     "The kernel driver w83781d uses ports 0x290-0x297 (hardware monitor). Off until then: the "
     "hardware monitor readout and the fan control."},
    {"ClockRegisterHeld",
     Ioports(kRtc0, "", "    1808-180b : ACPI PM_TMR\n"),
     {},
     114,
     false,
     {R, R, R, R, R},
     "The kernel driver ACPI PM_TMR uses ports 0x1808-0x180B (CPU clock register)."},
    {"CmosAndMonitorHeld",
     Ioports(kRtc0, kMonitorClaim),
     {"w83627ehf"},
     0,
     false,
     {R, R, R, R, R},
     "The kernel driver w83627ehf uses ports 0x2E-0x2F (Super I/O), 0x295-0x296 (hardware "
     "monitor); unload it with: modprobe -r w83627ehf. The kernel driver rtc0 uses ports "
     "0x70-0x71 (CMOS RAM)."},
};

class KernelSharing : public testing::TestWithParam<SharingCase> {
protected:
    // GoogleTest constructs a new fixture for each case, so trees and recordings do not carry
    // over.
    FakeMachine machine;
};

// Every function of the program once: CMOS in both banks, a voltage and a fan command, the
// readout and the clock.
void RunEveryFunction(PortIo& io) {
    CmosImage image{};
    // Loaded first so that the write-back at the end sends bytes that came from the machine.
    ReadCmosImage(io, image);
    io.EnterSuperIoConfig();
    io.SelectLogicalDevice(kLdnCpuVoltage);
    io.ModifySuperIoRegister(kSioF0, 0x7F, 0x00);
    io.SelectMonitorBank(kHwmBank0);
    io.WriteMonitorRegister(kHwmFanOutput, 0xFF);
    io.ReadMonitorRegister(kHwmBank1, kHwmCpuTemperature);
    // Puts back the value just read, which exercises both directions of the clock range.
    io.WriteClockRegister(io.ReadClockRegister());
    WriteCmosImage(io, image);
}

TEST_P(KernelSharing, TransportsAndReason) {
    const SharingCase& c = GetParam();
    machine.AddBoard();
    machine.SetIoports(c.ioports);
    for (const std::string& module : c.modules) {
        machine.LoadModule(module);
    }
    // Zero means that the file does not exist, which is different from an empty file.
    if (c.nvmemBytes != 0) {
        // Only the size matters to this test; it decides which banks the file can serve.
        machine.SetNvmem(std::vector<std::uint8_t>(c.nvmemBytes, 0x11));
    }
    LinuxPortBackend backend(machine.System());
    PortIo io(backend);

    const EnableResult result = backend.Enable();
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.reason, c.reason);

    // Built in the order of kDirectRanges, which the backend has to follow. RtcWithBank0 expects
    // 0x2E, 0x72, 0x295 and 0x1808, with 0x70 left out because it goes through nvmem.
    std::vector<IopermCall> expectedGrants;
    for (std::size_t i = 0; i < kDirectRanges.size(); ++i) {
        EXPECT_EQ(backend.TransportOf(i), c.transports[i]) << kDirectRanges[i].range.first;
        if (c.transports[i] == P) {
            expectedGrants.push_back(
                {kDirectRanges[i].range.first, kDirectRanges[i].range.count, 1});
        }
    }
    // Compares the full list, so an extra grant or a grant that is later revoked fails as well.
    EXPECT_EQ(machine.state->ioperm, expectedGrants);

    // Also runs after a refusal, when none of these calls may reach a port.
    RunEveryFunction(io);
    bool reachedPorts[kDirectRanges.size()] = {};
    for (const Access& access : machine.state->ports) {
        const auto range = std::find_if(kDirectRanges.begin(), kDirectRanges.end(), [&](auto& d) {
            // The end is exclusive: 0x295 with count 2 takes in 0x296 but not 0x297.
            return access.port >= d.range.first && access.port < d.range.first + d.range.count;
        });
        // Must stop the test here, since the end iterator would give an index past both arrays.
        ASSERT_NE(range, kDirectRanges.end()) << test::ToString(access);
        const std::size_t i = static_cast<std::size_t>(range - kDirectRanges.begin());
        EXPECT_EQ(c.transports[i], P)
            << "port instruction on a range the kernel keeps: " << test::ToString(access);
        reachedPorts[i] = true;
    }
    for (std::size_t i = 0; i < kDirectRanges.size(); ++i) {
        // Checks the other direction too: a granted range that no access reached fails. A new
        // entry in kDirectRanges therefore needs a call in RunEveryFunction.
        EXPECT_EQ(reachedPorts[i], c.transports[i] == P) << kDirectRanges[i].range.first;
    }
    // Bank 0 is enough to look at, as no case puts bank 1 on nvmem without it.
    EXPECT_EQ(machine.state->nvmemReads > 0, c.transports[kCmosBank0Range] == N);
    // Refusals and partial use are told through the reason; Fault stays empty even then.
    EXPECT_EQ(backend.Fault(), "");
}

INSTANTIATE_TEST_SUITE_P(Systems, KernelSharing, testing::ValuesIn(kSharingCases),
                         [](const testing::TestParamInfo<SharingCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs unique names, which limits the name fields.
                             return std::string(info.param.name);
                         });

// What the system tells cannot be trusted: no port is taken on a guess.
struct UnreadableCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*spoil)(FakeMachine&);
    std::string reasonPart;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

// The default ioports text shows no rtc claim, so the two nvmem cases prove that an odd nvmem file
// refuses even when the CMOS ports look free.
const UnreadableCase kUnreadableCases[] = {
    {"NoIoports", [](FakeMachine& m) { fs::remove(m.IoportsFile()); },
     "could not be read (No such file or directory)"},
    {"IoportsUnreadable",
     [](FakeMachine& m) {
         fs::remove(m.IoportsFile());
         // A directory cannot be read as a file even by root, so the case also holds when the
         // tests run as root.
         fs::create_directories(m.IoportsFile());
     },
     "could not be read (Is a directory)"},
    {"IoportsEmpty", [](FakeMachine& m) { m.SetIoports(""); }, "/proc/ioports is empty"},
    {"IoportsAsSeenByAUser",
     [](FakeMachine& m) {
         // The kernel shows zeros to readers without privilege. The rtc0 line is there but can no
         // longer be matched to 0x70.
         m.SetIoports("0000-0000 : PCI Bus 0000:00\n  0000-0000 : dma1\n  0000-0000 : rtc0\n");
     },
     "Port access needs root: /proc/ioports shows no port addresses"},
    {"IoportsLineWithoutOwner",
     [](FakeMachine& m) { m.SetIoports("0000-0cf7 : PCI Bus 0000:00\n  0070-0071 :\n"); },
     "could not be understood (line 2)"},
    {"IoportsRangeBackwards",
     [](FakeMachine& m) { m.SetIoports("0000-0cf7 : PCI Bus 0000:00\n  0296-0295 : w83627ehf\n"); },
     "could not be understood (line 2)"},
    {"IoportsBeyondThePortSpace",
     [](FakeMachine& m) { m.SetIoports("0000-1ffff : PCI Bus 0000:00\n"); },
     "could not be understood (line 1)"},
    {"IoportsTruncatedLine",
     [](FakeMachine& m) { m.SetIoports("0000-0cf7 : PCI Bus 0000:00\n  0070-00"); },
     "could not be understood (line 2)"},
    {"NoModuleList", [](FakeMachine& m) { fs::remove_all(m.root / "sys" / "module"); },
     "could not be listed"},
    {"NvmemOfUnknownSize", [](FakeMachine& m) { m.SetNvmem(std::vector<std::uint8_t>(50)); },
     "has 50 bytes instead of 114 or 242"},
    {"NvmemNotOpenable", [](FakeMachine& m) { fs::create_directories(m.NvmemFile()); },
     "cannot be opened: Is a directory"},
};

class KernelSharingUnreadable : public testing::TestWithParam<UnreadableCase> {
protected:
    FakeMachine machine;
};

TEST_P(KernelSharingUnreadable, Refuses) {
    machine.AddBoard();
    // Runs after AddBoard, so the spoiled item is the one thing that can cause the refusal.
    GetParam().spoil(machine);
    LinuxPortBackend backend(machine.System());

    const EnableResult result = backend.Enable();

    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.reason, HasSubstr(GetParam().reasonPart));
    EXPECT_EQ(result.reason.find('\n'), std::string::npos);
    // No call at all is expected, not a grant that is taken back.
    EXPECT_THAT(machine.state->ioperm, IsEmpty());
    // The fake port would answer 0x5A, so 0xFF shows that the read stopped in the backend.
    EXPECT_EQ(backend.InByte(kCmosDataBank0), 0xFF);
    EXPECT_THAT(machine.state->ports, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Files, KernelSharingUnreadable, testing::ValuesIn(kUnreadableCases),
                         [](const testing::TestParamInfo<UnreadableCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarvo::hw
