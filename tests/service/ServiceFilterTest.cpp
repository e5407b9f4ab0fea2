// SPDX-License-Identifier: GPL-3.0-or-later
// The real board's service's system call filter on this machine's kernel, in forked children:
// what an attacker who took over the service would try ends it, and every call number outside its
// list ends it. That the list is enough for the service's whole work is service.confined's part
// (and the emulated PC's).
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FilterProbe.h"
#include "posix/Privileges.h"
#include "service/bus/Confinement.h"

namespace tarvo::service::bus {
namespace {

// What tarvod does once it owns its name. Run as root, the child first becomes nobody as the
// service does, so that a call the filter wrongly let through cannot do harm here either.
std::optional<std::string> ConfineLikeTheService() {
    return geteuid() == 0 ? Confine(posix::PrivilegeCalls::Real()) : RestrictSystemCalls();
}

TEST(ServiceSystemCallFilter, InstallsAndTheServiceGoesOn) {
    const int status = test::InChild([] {}, ConfineLikeTheService);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::DescribeStatus(status);
}

TEST(ServiceSystemCallFilter, WhatAnAttackerTriesEndsTheService) {
    EXPECT_EQ(test::AttacksNotEnded(ConfineLikeTheService), std::vector<std::string>{});
}

// The model is the kernel's numbers, written out apart from the service's list of names.
TEST(ServiceSystemCallFilter, EveryCallOutsideTheListEndsTheService) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the model holds x86-64's numbers";
#else
    const std::set<long> allowed = {
        SYS_epoll_wait, SYS_epoll_ctl, SYS_read,          SYS_timerfd_settime,
        SYS_signalfd4,  SYS_gettid,    SYS_clock_gettime, SYS_sendmsg,
        SYS_recvmsg,    SYS_ppoll,     SYS_getrandom,     SYS_pread64,
        SYS_pwrite64,   SYS_brk,       SYS_mmap,          SYS_munmap,
        SYS_mremap,     SYS_close,     SYS_exit_group,    SYS_write,
        SYS_ftruncate,  SYS_fdatasync};
    const test::CallSweep sweep = test::SweepCalls(allowed, ConfineLikeTheService);
    EXPECT_EQ(sweep.wrong, std::vector<std::string>{});
    EXPECT_GT(sweep.assigned, 350);  // Linux 6.1 assigns 0-334 and 424-451
    EXPECT_LE(sweep.answeredFirst.size(), 8U) << ::testing::PrintToString(sweep.answeredFirst);
#endif
}

}  // namespace
}  // namespace tarvo::service::bus
