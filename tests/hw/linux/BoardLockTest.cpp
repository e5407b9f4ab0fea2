#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeMachine.h"
#include "hw/linux/BoardLock.h"
#include "hw/linux/LinuxPortBackend.h"

namespace tarvo::hw {
namespace {

namespace fs = std::filesystem;
using test::FakeMachine;
using testing::HasSubstr;

std::string Slurp(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kOwnPid = std::to_string(::getpid());
const std::string kHeldByUs = "Another tarvo program (pid " + kOwnPid + ") is using the board.";

// flock locks belong to an open file, so two locks in one process stand for two programs.
class BoardLockTest : public testing::Test {
protected:
    FakeMachine machine;  // for its temporary tree
    fs::path file = machine.root / "state" / "dir" / "board.lock";
};

TEST_F(BoardLockTest, OneHolderAtATimeNamedByPid) {
    BoardLock first;
    ASSERT_EQ(first.Take(file), "");
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(Slurp(file), kOwnPid + "\n");
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    BoardLock second;
    EXPECT_EQ(second.Take(file), kHeldByUs);
    EXPECT_FALSE(second.Held());

    BoardLock moved = std::move(first);
    EXPECT_FALSE(first.Held());
    EXPECT_EQ(second.Take(file), kHeldByUs);

    moved.Release();
    EXPECT_EQ(second.Take(file), "");
}

TEST_F(BoardLockTest, AHolderThatHasNotWrittenItsPidYetIsStillAHolder) {
    fs::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    BoardLock lock;
    EXPECT_EQ(lock.Take(file), "Another tarvo program is using the board.");
    ::close(fd);
    EXPECT_EQ(lock.Take(file), "");
}

// In a shared directory such as /run/lock, someone else's file or link must not be written.
TEST_F(BoardLockTest, RefusesALinkInsteadOfFollowingIt) {
    fs::create_directories(file.parent_path());
    const fs::path target = machine.root / "precious";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, file);

    BoardLock lock;
    EXPECT_THAT(lock.Take(file), HasSubstr("cannot be opened"));
    fs::remove(file);
    fs::create_hard_link(target, file);
    EXPECT_THAT(lock.Take(file), HasSubstr("is not a plain file of this user's own"));
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(Slurp(target), "keep");
}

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

    BoardLock next;
    EXPECT_EQ(next.Take(machine.LockFile()), "");
}

}  // namespace
}  // namespace tarvo::hw
