// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeMachine.h"
#include "RecordingBackend.h"
#include "hw/linux/LinuxPortBackend.h"

namespace tarvo::hw {
namespace {

namespace fs = std::filesystem;
using test::Access;
using test::FakeMachine;
using test::inb;
using test::inw;
using test::IopermCall;
using test::outb;
using test::outw;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// The board's ranges as the kernel must see them, and nothing else.
const std::vector<IopermCall> kGrantAll = {
    {0x2E, 2, 1}, {0x70, 2, 1}, {0x72, 2, 1}, {0x295, 2, 1}, {0x1808, 2, 1}};

// Checks the steps of Enable() one by one and then what port accesses do before, after and without
// a grant. Each test prepares the FakeMachine, builds a LinuxPortBackend from machine.System() and
// reads the recorded ioperm calls and port accesses back from machine.state. The default machine
// has no PCI device, so a test has to add the board before Enable() can succeed. The parameterized
// fixtures derive from this one to share its two checks, and each test gets a fresh machine.
class LinuxPortBackendTest : public testing::Test {
protected:
    FakeMachine machine;

    // A refusal must be one line the user can read, and must leave the bus undriven.
    void ExpectRefused(LinuxPortBackend& backend, const EnableResult& result,
                       const std::string& reasonPart) {
        // Enable() has already run when this body starts, because it is evaluated as an argument;
        // the port checks below therefore see the state after the refusal.
        EXPECT_FALSE(result.ok);
        EXPECT_THAT(result.reason, HasSubstr(reasonPart));
        EXPECT_EQ(result.reason.find('\n'), std::string::npos);
        ExpectUndriven(backend);
    }

    // An undriven bus reads as all ones, while the fake ports would answer 0x5A and 0x381B, so the
    // values tell the two apart. Dropped writes show only in the empty recording. The recording
    // must be empty beforehand, so this cannot follow an access that was granted.
    void ExpectUndriven(LinuxPortBackend& backend) {
        EXPECT_EQ(backend.InByte(0x71), 0xFF);
        EXPECT_EQ(backend.InWord(0x1808), 0xFFFF);
        backend.OutByte(0x70, 0x10);
        backend.OutWord(0x1808, 0x381B);
        EXPECT_THAT(machine.state->ports, IsEmpty());
    }
};

TEST_F(LinuxPortBackendTest, UndrivenBeforeEnable) {
    machine.AddBoard();
    // The machine is a good board, so the missing Enable() is the only thing that keeps the ports
    // undriven.
    LinuxPortBackend backend(machine.System());
    ExpectUndriven(backend);
}

TEST_F(LinuxPortBackendTest, RefusesOffX86BeforeLookingAtAnything) {
    machine.AddBoard();
    LinuxPortSystem system = machine.System();
    // Changes this test's own copy, and must happen before the backend is built from it.
    system.x86 = false;
    LinuxPortBackend backend(system);

    ExpectRefused(backend, backend.Enable(), "only on x86");
    EXPECT_THAT(machine.state->ioperm, IsEmpty());
}

// vendor and device are the text of the sysfs files; AddPciDevice appends the newline.
struct PciCase {
    const char* name;
    const char* vendor;
    const char* device;
    bool accepted;
};

void PrintTo(const PciCase& c, std::ostream* os) {
    *os << c.name;
}

// 0x03e2 lies between accepted numbers, which shows that the match is a list and not a range. The
// vendor has to match as well, and text that is not a number counts as no match instead of an
// error of its own.
constexpr PciCase kPciCases[] = {
    {"Mcp61Lpc03e0", "0x10de", "0x03e0", true},
    {"Mcp61Lpc03e1", "0x10de", "0x03e1", true},
    {"Mcp61Lpc03e3", "0x10de", "0x03e3", true},
    {"OtherNvidiaDevice", "0x10de", "0x03e2", false},
    {"OtherVendorSameDeviceId", "0x1022", "0x03e0", false},
    {"UnparsableVendor", "nvidia", "0x03e0", false},
    {"EmptyDevice", "0x10de", "", false},
};

// WithParamInterface adds the parameter to the existing fixture; TestWithParam would bring in a
// second testing::Test base.
class LinuxPortBackendPci : public LinuxPortBackendTest,
                            public testing::WithParamInterface<PciCase> {};

TEST_P(LinuxPortBackendPci, AcceptsOnlyTheMcp61LpcBridge) {
    const PciCase& c = GetParam();
    // A second device that does not match, so the search has to cope with other hardware next to
    // the bridge.
    machine.AddPciDevice("0000:00:00.0", "0x8086", "0x1237");
    machine.AddPciDevice("0000:00:01.0", c.vendor, c.device);
    LinuxPortBackend backend(machine.System());

    const EnableResult result = backend.Enable();

    if (c.accepted) {
        EXPECT_TRUE(result.ok) << result.reason;
        // The default ioports text names no driver on the board's ports, so all five ranges are
        // requested.
        EXPECT_EQ(machine.state->ioperm, kGrantAll);
    } else {
        ExpectRefused(backend, result, "not the board");
        EXPECT_THAT(machine.state->ioperm, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, LinuxPortBackendPci, testing::ValuesIn(kPciCases),
                         [](const testing::TestParamInfo<PciCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LinuxPortBackendTest, RefusesWithoutAPciDevicesDirectory) {
    // No device was added, so sys/bus/pci does not exist. That has to end in the same refusal as a
    // wrong board.
    LinuxPortBackend backend(machine.System());

    ExpectRefused(backend, backend.Enable(), "not the board");
    EXPECT_THAT(machine.state->ioperm, IsEmpty());
}

struct LockdownCase {
    const char* name;
    // Empty text is a different case from nullptr: it gives a file with nothing but a newline.
    const char* content;  // nullptr: no file
    bool accepted;
    const char* reasonPart;
};

void PrintTo(const LockdownCase& c, std::ostream* os) {
    *os << c.name;
}

// The brackets mark the active mode. A missing file is accepted, but a file in which no mode is
// marked is refused, since the state is then unknown.
constexpr LockdownCase kLockdownCases[] = {
    {"NoneSelected", "[none] integrity confidentiality", true, ""},
    {"NoFile", nullptr, true, ""},
    {"Integrity", "none [integrity] confidentiality", false, "lockdown mode, which forbids"},
    {"Confidentiality", "none integrity [confidentiality]", false, "lockdown mode, which forbids"},
    {"NothingSelected", "none integrity confidentiality", false, "could not be read"},
    {"Empty", "", false, "could not be read"},
};

class LinuxPortBackendLockdown : public LinuxPortBackendTest,
                                 public testing::WithParamInterface<LockdownCase> {};

TEST_P(LinuxPortBackendLockdown, GrantsOnlyWithoutLockdown) {
    const LockdownCase& c = GetParam();
    machine.AddBoard();
    // Without this call the file stays absent, because FakeMachine creates only its directory.
    if (c.content != nullptr) {
        machine.SetLockdown(c.content);
    }
    LinuxPortBackend backend(machine.System());

    const EnableResult result = backend.Enable();

    if (c.accepted) {
        EXPECT_TRUE(result.ok) << result.reason;
        EXPECT_EQ(machine.state->ioperm, kGrantAll);
    } else {
        ExpectRefused(backend, result, c.reasonPart);
        EXPECT_THAT(machine.state->ioperm, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(States, LinuxPortBackendLockdown, testing::ValuesIn(kLockdownCases),
                         [](const testing::TestParamInfo<LockdownCase>& info) {
                             return std::string(info.param.name);
                         });

// Running as root, a mode-000 file would still be readable; a directory in its place cannot be
// read by anyone.
TEST_F(LinuxPortBackendTest, RefusesWhenTheLockdownFileCannotBeRead) {
    machine.AddBoard();
    fs::create_directories(machine.LockdownFile());
    LinuxPortBackend backend(machine.System());

    ExpectRefused(backend, backend.Enable(), "could not be read");
    EXPECT_THAT(machine.state->ioperm, IsEmpty());
}

struct IopermErrorCase {
    const char* name;
    int error;
    std::string reasonPart;
};

void PrintTo(const IopermErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// EPERM and ENOSYS have explanations of their own. The other errors are expected to carry the
// system's text, taken from strerror so that the wording matches the C library in use.
const IopermErrorCase kIopermErrorCases[] = {
    {"Eperm", EPERM, "root or the CAP_SYS_RAWIO"},
    {"Enosys", ENOSYS, "built without I/O port permissions"},
    {"Einval", EINVAL, std::strerror(EINVAL)},
    {"Enomem", ENOMEM, std::strerror(ENOMEM)},
};

class LinuxPortBackendIopermError : public LinuxPortBackendTest,
                                    public testing::WithParamInterface<IopermErrorCase> {};

TEST_P(LinuxPortBackendIopermError, NamesTheCause) {
    machine.AddBoard();
    // Only the first call is refused; calls beyond the list answer 0.
    machine.state->iopermErrors = {GetParam().error};
    LinuxPortBackend backend(machine.System());

    ExpectRefused(backend, backend.Enable(), GetParam().reasonPart);
    // The first refusal ends the sequence: the other four ranges are not tried, and there is
    // nothing to revoke.
    EXPECT_THAT(machine.state->ioperm, ElementsAre(IopermCall{0x2E, 2, 1}));
}

INSTANTIATE_TEST_SUITE_P(Errors, LinuxPortBackendIopermError, testing::ValuesIn(kIopermErrorCases),
                         [](const testing::TestParamInfo<IopermErrorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LinuxPortBackendTest, ALaterRefusalTakesBackTheEarlierRanges) {
    machine.AddBoard();
    // Calls 0 and 1 succeed and call 2, for 0x72, is refused. The two revoking calls are numbers 3
    // and 4, beyond the list, and so succeed.
    machine.state->iopermErrors = {0, 0, EPERM};
    LinuxPortBackend backend(machine.System());

    ExpectRefused(backend, backend.Enable(), "CAP_SYS_RAWIO");
    // Only what was granted is taken back, in the order of granting and with on = 0. The refused
    // range 0x72 gets no revoking call, and 0x295 and 0x1808 are not asked for.
    EXPECT_THAT(machine.state->ioperm,
                ElementsAre(IopermCall{0x2E, 2, 1}, IopermCall{0x70, 2, 1}, IopermCall{0x72, 2, 1},
                            IopermCall{0x2E, 2, 0}, IopermCall{0x70, 2, 0}));
}

TEST_F(LinuxPortBackendTest, GrantedAccessReachesThePortsInOrder) {
    machine.AddBoard();
    LinuxPortBackend backend(machine.System());

    const EnableResult result = backend.Enable();
    ASSERT_TRUE(result.ok) << result.reason;
    // With every range granted there is nothing to tell the user; a reason next to ok = true would
    // mean partial use.
    EXPECT_TRUE(result.reason.empty());
    EXPECT_EQ(machine.state->ioperm, kGrantAll);

    backend.OutByte(0x2E, 0x87);
    EXPECT_EQ(backend.InByte(0x2F), 0x5A);
    backend.OutByte(0x73, 0x01);
    backend.OutByte(0x295, 0x4E);
    EXPECT_EQ(backend.InByte(0x296), 0x5A);
    EXPECT_EQ(backend.InWord(0x1808), 0x381B);
    backend.OutWord(0x1808, 0x3A1B);
    // A single byte at the second port of the clock range is covered by the grant too.
    EXPECT_EQ(backend.InByte(0x1809), 0x5A);
    // ElementsAre fixes the order as well as the content. Order matters on index and data port
    // pairs, where the data access refers to the index written before it.
    EXPECT_THAT(machine.state->ports,
                ElementsAre(outb(0x2E, 0x87), inb(0x2F, 0x5A), outb(0x73, 0x01), outb(0x295, 0x4E),
                            inb(0x296, 0x5A), inw(0x1808, 0x381B), outw(0x1808, 0x3A1B),
                            inb(0x1809, 0x5A)));
}

TEST_F(LinuxPortBackendTest, EnablingTwiceAsksTheKernelOnce) {
    machine.AddBoard();
    LinuxPortBackend backend(machine.System());

    ASSERT_TRUE(backend.Enable().ok);
    EXPECT_TRUE(backend.Enable().ok);
    // Still five calls after two successes; a second round of requests would make it ten.
    EXPECT_EQ(machine.state->ioperm, kGrantAll);
}

// An access the grant does not cover would be a fatal signal: it must never be executed.
TEST_F(LinuxPortBackendTest, PortsOutsideTheGrantStayUndriven) {
    machine.AddBoard();
    LinuxPortBackend backend(machine.System());
    ASSERT_TRUE(backend.Enable().ok);

    for (const std::uint16_t port :
         {0x2D, 0x30, 0x6F, 0x74, 0x80, 0x294, 0x297, 0x1807, 0x180A, 0xCF8, 0xFFFF}) {
        // The list has the neighbours on both sides of each block, such as 0x2D and 0x30 around
        // 0x2E-0x2F. 0x70-0x73 is one block made of two ranges, hence 0x6F and 0x74.
        EXPECT_EQ(backend.InByte(port), 0xFF) << port;
        backend.OutByte(port, 0x00);
    }
    // A word at the last port of a range reaches one port beyond it.
    for (const std::uint16_t port : {0x1807, 0x1809, 0x2F, 0x73, 0x296, 0xFFFF}) {
        // Both ports of a word must be granted. At 0x1809 the second one, 0x180A, lies outside; at
        // 0x1807 it is the first. At 0xFFFF the next port would wrap to 0 in 16 bits.
        EXPECT_EQ(backend.InWord(port), 0xFFFF) << port;
        backend.OutWord(port, 0x0000);
    }
    EXPECT_THAT(machine.state->ports, IsEmpty());
}

TEST_F(LinuxPortBackendTest, AnotherThreadHasNoGrant) {
    machine.AddBoard();
    LinuxPortBackend backend(machine.System());
    ASSERT_TRUE(backend.Enable().ok);

    // Starts at 0, so the all-ones values checked below must come from the backend.
    std::uint8_t byte = 0;
    std::uint16_t word = 0;
    // Linux keeps ioperm rights per thread, and Enable() ran on the test's thread. The join comes
    // before the results are read, so the two threads do not touch them at the same time.
    std::thread([&] {
        byte = backend.InByte(0x71);
        word = backend.InWord(0x1808);
        backend.OutByte(0x70, 0x10);
    }).join();

    EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(word, 0xFFFF);
    EXPECT_THAT(machine.state->ports, IsEmpty());
}

// The board's lock lies in a directory that the backend creates for itself, not in the shared
// /run/lock where any user could create the file first and keep the service off the board: the
// directory the backend makes admits no one else's file.
TEST_F(LinuxPortBackendTest, LockLivesInADirectoryNoOtherUserCanWrite) {
    // Only the path of the real system is compared; the backend below uses the lock file under the
    // temporary root.
    EXPECT_EQ(LinuxPortSystem::Real().lockFile, fs::path("/run/tarvo/tarvo.lock"));
    machine.AddBoard();
    LinuxPortBackend backend(machine.System());
    // FakeMachine does not create the lock's directory, so the one examined below was made during
    // Enable().
    ASSERT_TRUE(backend.Enable().ok);
    struct stat dir {};
    ASSERT_EQ(::stat(machine.LockFile().parent_path().c_str(), &dir), 0);
    EXPECT_EQ(dir.st_uid, ::geteuid());
    // 0022 selects the write bits of group and others: mode 0755 gives 0, while 0775 would leave
    // 0020 and fail.
    EXPECT_EQ(dir.st_mode & 0022, 0u) << std::oct << dir.st_mode;
}

}  // namespace
}  // namespace tarvo::hw
