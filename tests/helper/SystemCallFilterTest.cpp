// SPDX-License-Identifier: GPL-3.0-or-later
// The real helper's system call filter on this machine's kernel, in forked children: what an
// attacker who took over the helper would try ends it, every call number outside the list ends
// it, and the helper's whole work (a readout and a change of every kind) runs under the filter
// exactly as without it.
#include "helper/SystemCallFilter.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeMachine.h"
#include "FilterProbe.h"
#include "helper/HelperSession.h"
#include "hw/PortIo.h"
#include "hw/linux/LinuxPortBackend.h"
#include "hw/remote/RemoteBackend.h"
#include "posix/Privileges.h"
#include "settings/NamedSettings.h"
#include "settings/Readout.h"

namespace tarvo::helper {
namespace {

// What the helper does once access is granted. Run as root, the child first becomes nobody as
// the helper does, so that a call the filter wrongly let through cannot do harm here either.
std::optional<std::string> ConfineLikeTheHelper() {
    return geteuid() == 0 ? Confine(posix::PrivilegeCalls::Real()) : RestrictSystemCalls();
}

using test::DescribeStatus;
using test::InChild;

constexpr bool kX8664 =
#if defined(__x86_64__)
    true;
#else
    false;
#endif

// Every name resolves on this architecture and this kernel takes the filter: a name that does
// not resolve is reported, not skipped.
TEST(SystemCallFilter, InstallsAndTheHelperGoesOn) {
    const int status = InChild([] {}, ConfineLikeTheHelper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeStatus(status);
}

// What a helper someone took over would try next. Each ends it with SIGSYS before the kernel
// does anything.
TEST(SystemCallFilter, WhatAnAttackerTriesEndsTheHelper) {
    EXPECT_EQ(test::AttacksNotEnded(ConfineLikeTheHelper), std::vector<std::string>{});
}

// Every number up to 1023, with zero arguments: the calls of the model below return and the
// child ends normally, any other ends it with SIGSYS. The model is the kernel's numbers, written
// out apart from the filter's names. Numbers this libseccomp does not know count too (a newer
// kernel assigns them); left out are only those this kernel lets past every filter (found, not
// assumed: see AFilterCanEnd).
TEST(SystemCallFilter, EveryCallOutsideTheListEndsTheHelper) {
    if (!kX8664) {
        GTEST_SKIP() << "the model holds x86-64's numbers";
    }
    const std::set<long> allowed = {SYS_read,  SYS_write,     SYS_pread64, SYS_pwrite64,
                                    SYS_brk,   SYS_mmap,      SYS_munmap,  SYS_mremap,
                                    SYS_close, SYS_exit_group};
    const test::CallSweep sweep = test::SweepCalls(allowed, ConfineLikeTheHelper);
    EXPECT_EQ(sweep.wrong, std::vector<std::string>{});
    EXPECT_GT(sweep.assigned, 350);  // Linux 6.1 assigns 0-334 and 424-451
    // A few calls of the kernel's own, not a kernel that ignores filters.
    EXPECT_LE(sweep.answeredFirst.size(), 8U) << ::testing::PrintToString(sweep.answeredFirst);
    RecordProperty("let_past_every_filter", ::testing::PrintToString(sweep.answeredFirst));
}

// The real helper in a forked child on a machine of files and recorded port instructions. Its
// recorded port accesses go to `logFd` once it has served; the child's wait status is kept.
class ForkedHelper : public hw::remote::HelperLauncher {
public:
    ForkedHelper(const test::FakeMachine& machine, int logFd, std::shared_ptr<int> status)
        : machine_(machine), logFd_(logFd), status_(std::move(status)) {}

    hw::remote::LaunchOutcome Launch() override {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            return {std::nullopt, "socketpair failed"};
        }
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            alarm(60);
            int served = 0;
            {
                hw::LinuxPortBackend backend(machine_.System());
                served = ServeHelper(backend, fds[1], fds[1], ConfineLikeTheHelper);
            }
            const std::vector<test::Access>& log = machine_.state->ports;
            const auto* bytes = reinterpret_cast<const char*>(log.data());
            for (std::size_t done = 0, size = log.size() * sizeof(test::Access); done < size;) {
                const ssize_t n = write(logFd_, bytes + done, size - done);
                if (n <= 0) {
                    syscall(SYS_exit_group, 101);
                }
                done += static_cast<std::size_t>(n);
            }
            syscall(SYS_exit_group, served);
        }
        close(fds[1]);
        if (child < 0) {
            close(fds[0]);
            return {std::nullopt, "fork failed"};
        }
        return {hw::remote::HelperConnection{
                    fds[0],
                    [child, status = status_](int ms) -> std::optional<int> {
                        const auto end =
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                        do {
                            if (waitpid(child, status.get(), WNOHANG) == child) {
                                return *status;
                            }
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        } while (std::chrono::steady_clock::now() < end);
                        return std::nullopt;
                    }},
                {}};
    }

private:
    const test::FakeMachine& machine_;
    int logFd_;
    std::shared_ptr<int> status_;
};

struct Work {
    settings::ReadoutValues readout{};
    settings::ApplyOutcome outcome;
};

const std::vector<std::string> kCommand = {"fan=low", "cpu-voltage=1350", "cpu-clock=240",
                                           "logo=disabled"};

Work DoWork(hw::PortBackend& backend) {
    hw::PortIo io(backend);
    Work work;
    if (const hw::EnableResult enabled = io.EnablePortAccess(); !enabled.ok) {
        work.outcome.fault = enabled.reason;
        return work;
    }
    work.readout = settings::RunReadoutTick(io, [](settings::TreeItem, const std::string&) {});
    work.outcome = settings::ApplySettingChanges(io, settings::ParseSettings(kCommand).changes);
    return work;
}

std::vector<std::uint8_t> Pattern() {
    std::vector<std::uint8_t> cmos(242);
    for (std::size_t i = 0; i < cmos.size(); ++i) {
        cmos[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return cmos;
}

void SetUpBoard(test::FakeMachine& machine) {
    machine.AddBoard();
    machine.SetIoports(std::string(test::kIoportsWithoutDrivers) + "0070-0077 : rtc0\n");
    machine.SetNvmem(Pattern());
}

TEST(SystemCallFilter, TheHelperDoesItsWholeWorkUnderTheFilter) {
    test::FakeMachine inProcess;
    SetUpBoard(inProcess);
    hw::LinuxPortBackend direct(inProcess.System());
    const Work expected = DoWork(direct);
    ASSERT_EQ(expected.outcome.fault, "");
    ASSERT_EQ(expected.outcome.applied.size(), kCommand.size());

    test::FakeMachine confined;
    SetUpBoard(confined);
    std::string logName = testing::TempDir() + "tarvo-filter-log-XXXXXX";
    const int logFd = mkstemp(logName.data());
    ASSERT_GE(logFd, 0);
    unlink(logName.c_str());
    auto status = std::make_shared<int>(-1);
    Work work;
    {
        hw::remote::RemoteBackend remote(std::make_unique<ForkedHelper>(confined, logFd, status));
        work = DoWork(remote);
    }
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeStatus(*status);
    EXPECT_EQ(work.outcome.fault, "");
    EXPECT_EQ(work.outcome.applied, expected.outcome.applied);
    EXPECT_EQ(work.readout, expected.readout);

    // What reached the ports and the CMOS file is what the unconfined backend did.
    std::vector<test::Access> log(static_cast<std::size_t>(lseek(logFd, 0, SEEK_END)) /
                                  sizeof(test::Access));
    ASSERT_EQ(pread(logFd, log.data(), log.size() * sizeof(test::Access), 0),
              static_cast<ssize_t>(log.size() * sizeof(test::Access)));
    close(logFd);
    EXPECT_EQ(log, inProcess.state->ports);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(confined.Nvmem(), inProcess.Nvmem());
    EXPECT_NE(confined.Nvmem(), Pattern());  // the changes reached the file
}

}  // namespace
}  // namespace tarvo::helper
