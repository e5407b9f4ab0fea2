// SPDX-License-Identifier: GPL-3.0-or-later
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "FakeMachine.h"
#include "hw/linux/LinuxPortBackend.h"
#include "posix/PidLock.h"

namespace tarvo::hw {
namespace {

using test::FakeMachine;

const std::string kOwnPid = std::to_string(::getpid());
const std::string kHeldByUs = "Another tarvo program (pid " + kOwnPid + ") is using the board.";

// flock locks belong to an open file, so two backends in one process stand for two programs.
class BoardLockTest : public testing::Test {
protected:
    FakeMachine machine;
};

TEST_F(BoardLockTest, SecondBackendIsRefusedUntilTheFirstIsGone) {
    machine.AddBoard();
    auto first = std::make_unique<LinuxPortBackend>(machine.System());
    ASSERT_TRUE(first->Enable().ok);

    LinuxPortBackend second(machine.System());
    const EnableResult refused = second.Enable();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.reason, kHeldByUs);
    EXPECT_EQ(machine.state->ioperm.size(), kDirectRanges.size());  // the second asked for nothing

    first.reset();
    EXPECT_TRUE(second.Enable().ok);
}

TEST_F(BoardLockTest, ARefusedBackendLeavesTheBoardToTheNext) {
    machine.AddBoard();
    machine.SetIoports("0000-0cf7 : PCI Bus 0000:00\n  0070-0071 : rtc0\n");  // and no nvmem
    LinuxPortBackend refused(machine.System());
    ASSERT_FALSE(refused.Enable().ok);

    posix::PidLock next;
    EXPECT_EQ(next.Take(machine.LockFile().string()), std::nullopt);
}

}  // namespace
}  // namespace tarvo::hw
