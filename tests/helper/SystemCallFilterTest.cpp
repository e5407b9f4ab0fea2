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
#include "helper/HelperSession.h"
#include "hw/PortIo.h"
#include "hw/linux/LinuxPortBackend.h"
#include "hw/remote/RemoteBackend.h"
#include "posix/Privileges.h"
#include "settings/NamedSettings.h"
#include "settings/Readout.h"

namespace tarvo::helper {
namespace {

// Exit codes of a child that did not get as far as the call under test.
constexpr int kConfineFailed = 100;

// What the helper does once access is granted. Run as root, the child first becomes nobody as
// the helper does, so that a call the filter wrongly let through cannot do harm here either.
std::optional<std::string> ConfineLikeTheHelper() {
    return geteuid() == 0 ? Confine(posix::PrivilegeCalls::Real()) : RestrictSystemCalls();
}

// Runs `call` in a child, confined unless `confine` is false, and returns the child's wait
// status. The child ends by the bare exit_group call, so nothing of the test runtime runs under
// the filter; a call that blocks is ended by the alarm set before the filter. A fault ends the
// child by its signal as in the helper: a sanitizer's handler for it would run under the filter
// and end the child some other way.
int InChild(const std::function<void()>& call, bool confine = true) {
    const pid_t child = fork();
    if (child == 0) {
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
            signal(fault, SIG_DFL);
        }
        alarm(10);
        if (confine && ConfineLikeTheHelper()) {
            syscall(SYS_exit_group, kConfineFailed);
        }
        call();
        syscall(SYS_exit_group, 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "fork or waitpid failed: " << std::strerror(errno);
    }
    return status;
}

int InConfinedChild(const std::function<void()>& call) {
    return InChild(call);
}

std::string Describe(int status) {
    if (WIFSIGNALED(status)) {
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    }
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

constexpr bool kX8664 =
#if defined(__x86_64__)
    true;
#else
    false;
#endif

// Every name resolves on this architecture and this kernel takes the filter: a name that does
// not resolve is reported, not skipped.
TEST(SystemCallFilter, InstallsAndTheHelperGoesOn) {
    const int status = InConfinedChild([] {});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status);
}

// What a helper someone took over would try next. Each ends it with SIGSYS before the kernel
// does anything.
TEST(SystemCallFilter, WhatAnAttackerTriesEndsTheHelper) {
    struct Case {
        const char* what;
        std::function<void()> call;
        bool entryMayBeMissing = false;  // an entry this kernel may lack (see below)
    };
    const Case cases[] = {
        {"open a file", [] { open("/etc/shadow", O_RDONLY); }},
        {"run a program",
         [] {
             char* const argv[] = {const_cast<char*>("/bin/sh"), nullptr};
             execve("/bin/sh", argv, nullptr);
         }},
        {"start a process", [] { syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0); }},
        {"a socket", [] { socket(AF_UNIX, SOCK_STREAM, 0); }},
        {"more ports (ioperm)", [] { syscall(SYS_ioperm, 0x80, 1, 1); }},
        {"all ports (iopl)", [] { syscall(SYS_iopl, 3); }},
        {"back to root", [] { syscall(SYS_setresuid, 0, 0, 0); }},
        {"a signal to another process", [] { kill(1, 0); }},
        {"trace or be traced", [] { ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }},
        {"another filter mode", [] { prctl(PR_SET_SECCOMP, 1, 0, 0, 0); }},
        {"executable memory",
         [] {
             static char page[8192];
             const auto start =
                 (reinterpret_cast<std::uintptr_t>(page) + 4095) & ~std::uintptr_t{4095};
             mprotect(reinterpret_cast<void*>(start), 4096, PROT_READ | PROT_EXEC);
         }},
        {"a terminal's input (ioctl)",
         [] {
             char c = 'x';
             ioctl(0, TIOCSTI, &c);
         }},
        {"a file descriptor copy (dup)", [] { dup(0); }},
#if defined(__x86_64__)
        // The same read through the x32 and the 32-bit entries, which another filter might let
        // through by number.
        {"read through the x32 entry", [] { syscall(0x40000000 | SYS_read, 0, nullptr, 0); }},
        {"read through int 0x80",
         [] {
             long result = 3;  // read on i386
             asm volatile("int $0x80" : "+a"(result) : "b"(0), "c"(0), "d"(0) : "memory");
         },
         true},
#endif
    };
    for (const Case& c : cases) {
        // A kernel built without the 32-bit entry (or started with ia32_emulation=0) answers
        // int 0x80 with a fault before any filter is asked: the call does not run either way.
        int expected = SIGSYS;
        if (c.entryMayBeMissing) {
            const int bare = InChild(c.call, false);
            if (WIFSIGNALED(bare) && WTERMSIG(bare) == SIGSEGV) {
                expected = SIGSEGV;
            } else if (!WIFEXITED(bare) || WEXITSTATUS(bare) != 0) {
                ADD_FAILURE() << c.what << " without the filter: " << Describe(bare);
                continue;
            }
        }
        const int status = InConfinedChild(c.call);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == expected)
            << c.what << ": " << Describe(status) << ", expected " << strsignal(expected);
    }
}

// Whether `number` ends a child under a filter that ends it on that number alone, after giving up
// root as the helper does. A number that does not is one the kernel lets past every filter: Linux
// 6.11 and later do so for uretprobe and uprobe (335 and 336 on x86-64), which act only inside the
// kernel's own probe trampolines and otherwise end the caller or fail.
bool AFilterCanEnd(long number) {
    const int status = InChild(
        [number] {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                 setresuid(65534, 65534, 65534) != 0)) {
                syscall(SYS_exit_group, kConfineFailed);
            }
            scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
            if (filter == nullptr ||
                seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, static_cast<int>(number), 0) != 0 ||
                seccomp_load(filter) != 0) {
                syscall(SYS_exit_group, kConfineFailed);
            }
            syscall(number, 0, 0, 0, 0, 0, 0);
        },
        false);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS;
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
    std::vector<std::string> wrong;
    std::vector<int> answeredFirst;
    int assigned = 0;
    for (int number = 0; number < 1024; ++number) {
        char* const name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_X86_64, number);
        const bool known = name != nullptr;
        std::free(name);
        assigned += known ? 1 : 0;
        const int status = InConfinedChild([number] {
            // Nothing the child still needs is closed: standard input is a copy of the test's.
            syscall(number, number == SYS_close ? 1000 : 0, 0, 0, 0, 0, 0);
        });
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS;
        const bool returned = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!killed && !AFilterCanEnd(number)) {
            answeredFirst.push_back(number);
        } else if (allowed.count(number) ? !returned : !killed) {
            wrong.push_back(std::to_string(number) + " " + Describe(status));
        }
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_GT(assigned, 350);  // Linux 6.1 assigns 0-334 and 424-451
    // A few calls of the kernel's own, not a kernel that ignores filters.
    EXPECT_LE(answeredFirst.size(), 8U) << ::testing::PrintToString(answeredFirst);
    RecordProperty("let_past_every_filter", ::testing::PrintToString(answeredFirst));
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
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << Describe(*status);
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
