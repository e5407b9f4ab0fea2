// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/PidLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestFiles.h"

namespace tarvo::posix {
namespace {

namespace fs = std::filesystem;
using tarvo::test::FileMode;
using tarvo::test::ReadFile;
using tarvo::test::TempDir;
using testing::HasSubstr;
using testing::Optional;

const std::string kOwnPid = std::to_string(::getpid());
// Built from kOwnPid, so it must stay below it: within one file, such constants are initialised in
// order of definition. The pid is this process's own because both locks are taken here.
const std::string kHeldByUs = "Another tarvo program (pid " + kOwnPid + ") is using the board.";

// flock locks belong to an open file, so two locks in one process stand for two programs.
class PidLockTest : public testing::Test {
protected:
    // Must be declared before `file`, whose initialiser uses it. Neither "state" nor "dir" exists
    // at first, so a test that takes the lock without making them checks that too.
    TempDir tree;
    std::string file = tree / "state/dir/board.lock";
};

TEST_F(PidLockTest, OneHolderAtATimeNamedByPid) {
    PidLock first;
    ASSERT_EQ(first.Take(file), std::nullopt);
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(ReadFile(file), kOwnPid + "\n");
    EXPECT_EQ(FileMode(tree / "state"), 0700u);
    EXPECT_EQ(FileMode(tree / "state/dir"), 0700u);

    PidLock second;
    EXPECT_THAT(second.Take(file), Optional(kHeldByUs));
    EXPECT_FALSE(second.Held());

    // Moving hands over the lock without a gap: the old object no longer holds it, yet the second
    // is still refused.
    PidLock moved = std::move(first);
    EXPECT_FALSE(first.Held());
    EXPECT_THAT(second.Take(file), Optional(kHeldByUs));

    moved.Release();
    // An object that was refused twice can still take the lock once the holder lets go.
    EXPECT_EQ(second.Take(file), std::nullopt);
}

TEST_F(PidLockTest, AHolderThatHasNotWrittenItsPidYetIsStillAHolder) {
    fs::create_directories(fs::path(file).parent_path());
    // Plays a program caught between locking the file and writing its pid: the file is locked but
    // empty. Hence the refusal below cannot name a pid.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    PidLock lock;
    EXPECT_THAT(lock.Take(file),
                Optional(std::string("Another tarvo program is using the board.")));
    ::close(fd);
    // Closing the only descriptor dropped the flock. The file is still there, so this also shows
    // that a leftover file alone does not count as a holder.
    EXPECT_EQ(lock.Take(file), std::nullopt);
}

// In a shared directory such as /run/lock, someone else's file or link must not be written.
TEST_F(PidLockTest, RefusesALinkInsteadOfFollowingIt) {
    fs::create_directories(fs::path(file).parent_path());
    const std::string target = tree / "precious";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, file);

    PidLock lock;
    // A symbolic link is already refused at opening.
    EXPECT_THAT(lock.Take(file), Optional(HasSubstr("cannot be opened")));
    // Removes the link itself and not its target, which frees the name for the hard link.
    fs::remove(file);
    // Opening a hard link follows nothing and looks like opening any file, so this one has to be
    // refused by a later check, with another message.
    fs::create_hard_link(target, file);
    EXPECT_THAT(lock.Take(file), Optional(HasSubstr("is not a plain file of this user's own")));
    EXPECT_FALSE(lock.Held());
    // Neither attempt may have emptied the target or put a pid in it.
    EXPECT_EQ(ReadFile(target), "keep");
}

TEST_F(PidLockTest, ADirectoryThatCannotBeMadeIsNamed) {
    // With a file in the place of "state", "state/dir" cannot be made. The message must give the
    // lock file, the directory that failed and the system's reason.
    std::ofstream(tree / "state") << "a file where a directory should be";
    PidLock lock;
    EXPECT_THAT(lock.Take(file),
                Optional("The lock file " + file + " cannot be created: cannot create directory " +
                         (tree / "state/dir") + ": Not a directory."));
    EXPECT_FALSE(lock.Held());
}

// A caller may go on unlocked where no lock file can be had at all, never past a holder.
TEST_F(PidLockTest, TheKindOfRefusalTellsAHolderFromAFileThatCannotBeHad) {
    using Kind = PidLock::Refusal::Kind;
    PidLock first;
    ASSERT_EQ(first.Take(file), std::nullopt);
    PidLock second;
    // TryTake gives the kind along with the text, so a caller can decide without parsing the
    // message.
    const auto held = second.TryTake(file);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->kind, Kind::kHeld);
    EXPECT_EQ(held->message, kHeldByUs);

    std::ofstream(tree / "plain") << "a file where a directory should be";
    const auto cannotOpen = second.TryTake(tree / "plain/board.lock");
    ASSERT_TRUE(cannotOpen);
    EXPECT_EQ(cannotOpen->kind, Kind::kCannotOpen);

    // The second name makes the lock file a hard-linked one. The first lock is then released so
    // that a holder cannot be the reason for the refusal, which must be kUnusable and not kHeld.
    fs::create_hard_link(file, tree / "second-name");
    first.Release();
    const auto unusable = second.TryTake(file);
    ASSERT_TRUE(unusable);
    EXPECT_EQ(unusable->kind, Kind::kUnusable);
    EXPECT_FALSE(second.Held());
}

}  // namespace
}  // namespace tarvo::posix
