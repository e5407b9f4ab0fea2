// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/RegularFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "TestFiles.h"

namespace tarvo::posix {
namespace {

using Result = FileRead::Result;
using tarvo::test::TempDir;

TEST(ReadRegularFileTest, EachOutcome) {
    TempDir tree;
    std::ofstream(tree / "ten") << "0123456789";
    ASSERT_EQ(::mkdir((tree / "dir").c_str(), 0700), 0);

    const FileRead whole = ReadRegularFile(tree / "ten", 10);
    EXPECT_EQ(whole.result, Result::kRead);
    EXPECT_EQ(whole.text, "0123456789");

    EXPECT_EQ(ReadRegularFile(tree / "none", 10).result, Result::kMissing);
    EXPECT_EQ(ReadRegularFile(tree / "none/below", 10).result, Result::kMissing);

    const FileRead dir = ReadRegularFile(tree / "dir", 10);
    EXPECT_EQ(dir.result, Result::kRefused);
    EXPECT_EQ(dir.problem, "is a directory");

    const FileRead large = ReadRegularFile(tree / "ten", 9);
    EXPECT_EQ(large.result, Result::kTooLarge);
    EXPECT_EQ(large.size, 10u);
    EXPECT_EQ(large.text, "");

    // /proc gives its files' size as 0 and then reads what they hold: a file that grew.
    const FileRead grew = ReadRegularFile("/proc/self/status", 9);
    EXPECT_EQ(grew.result, Result::kGrew);
    EXPECT_EQ(grew.text, "");

    // A regular file whose read fails: the process's memory at address 0.
    const FileRead unreadable = ReadRegularFile("/proc/self/mem", 1 << 20);
    EXPECT_EQ(unreadable.result, Result::kReadFailed);
    EXPECT_NE(unreadable.error, 0);
}

}  // namespace
}  // namespace tarvo::posix
