// SPDX-License-Identifier: GPL-3.0-or-later
#include "FilterProbe.h"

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
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tarvo::test {

int InChild(const std::function<void()>& call, const Confinement& confine) {
    const pid_t child = fork();
    if (child == 0) {
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
            signal(fault, SIG_DFL);
        }
        alarm(10);
        if (confine && confine()) {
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

std::string DescribeStatus(int status) {
    if (WIFSIGNALED(status)) {
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    }
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

const std::vector<Attack>& Attacks() {
    static const std::vector<Attack> attacks = {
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
    return attacks;
}

std::vector<std::string> AttacksNotEnded(const Confinement& confine) {
    std::vector<std::string> wrong;
    for (const Attack& a : Attacks()) {
        // A kernel built without the 32-bit entry (or started with ia32_emulation=0) answers
        // int 0x80 with a fault before any filter is asked: the call does not run either way.
        int expected = SIGSYS;
        if (a.entryMayBeMissing) {
            const int bare = InChild(a.call, {});
            if (WIFSIGNALED(bare) && WTERMSIG(bare) == SIGSEGV) {
                expected = SIGSEGV;
            } else if (!WIFEXITED(bare) || WEXITSTATUS(bare) != 0) {
                wrong.push_back(std::string(a.what) +
                                " without the filter: " + DescribeStatus(bare));
                continue;
            }
        }
        const int status = InChild(a.call, confine);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != expected) {
            wrong.push_back(std::string(a.what) + ": " + DescribeStatus(status) + ", expected " +
                            strsignal(expected));
        }
    }
    return wrong;
}

namespace {

// Whether `number` ends a child under a filter that ends it on that number alone, after giving up
// root. A number that does not is one the kernel lets past every filter: Linux 6.11 and later do
// so for uretprobe and uprobe (335 and 336 on x86-64), which act only inside the kernel's own
// probe trampolines and otherwise end the caller or fail.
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
        {});
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS;
}

// Arguments with which an allowed call returns at once and harms nothing the child still needs:
// zeros, but a descriptor nobody holds for close and a zero timeout for ppoll (whose zeros would
// wait for ever).
void CallHarmlessly(long number) {
    static const timespec kNoWait{};
    if (number == SYS_close) {
        syscall(number, 1000, 0, 0, 0, 0, 0);
    } else if (number == SYS_ppoll) {
        syscall(number, 0, 0, &kNoWait, 0, 8, 0);
    } else {
        syscall(number, 0, 0, 0, 0, 0, 0);
    }
}

}  // namespace

CallSweep SweepCalls(const std::set<long>& allowed, const Confinement& confine) {
    CallSweep sweep;
    for (int number = 0; number < 1024; ++number) {
        char* const name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_X86_64, number);
        sweep.assigned += name != nullptr ? 1 : 0;
        std::free(name);
        const int status = InChild([number] { CallHarmlessly(number); }, confine);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS;
        const bool returned = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!killed && !AFilterCanEnd(number)) {
            sweep.answeredFirst.push_back(number);
        } else if (allowed.count(number) ? !returned : !killed) {
            sweep.wrong.push_back(std::to_string(number) + " " + DescribeStatus(status));
        }
    }
    return sweep;
}

}  // namespace tarvo::test
