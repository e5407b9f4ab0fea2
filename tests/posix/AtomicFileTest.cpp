// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/AtomicFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "posix/PrivateDirectories.h"

namespace tarvo::posix {
namespace {

namespace fs = std::filesystem;
using tarvo::test::FileMode;
using tarvo::test::ReadFile;
using tarvo::test::TempDir;

// The walk ends at a default-constructed directory_iterator, which `{}` gives. "." and ".." are
// not counted but other dot names are, so a leftover hidden temporary file would raise the count.
std::size_t EntryCount(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(PrivateDirectoriesTest, MissingDirectoriesArePrivateAndExistingOnesAreLeftAlone) {
    TempDir tree;
    fs::create_directory(tree / "open");
    // Set apart from the creation because create_directory is subject to the umask, which would
    // usually take away some of the bits that the 0777 check needs.
    fs::permissions(tree / "open", fs::perms::all);
    // The doubled slash must count as one separator. The last component is taken as a file name,
    // so "a" and "b" are made but "file" is not.
    EXPECT_EQ(MakePrivateParents(tree / "open//a/b/file"), std::nullopt);
    EXPECT_EQ(FileMode(tree / "open"), 0777u);
    EXPECT_EQ(FileMode(tree / "open/a"), 0700u);
    EXPECT_EQ(FileMode(tree / "open/a/b"), 0700u);
    EXPECT_FALSE(fs::exists(tree / "open/a/b/file"));
}

TEST(PrivateDirectoriesTest, TheDirectoryThatCannotBeMadeIsNamed) {
    TempDir tree;
    std::ofstream(tree / "file") << "x";
    // "file" is a regular file, so making "file/sub" below it gives ENOTDIR. The failure names
    // that directory, not the state.json path that was asked for.
    const auto failure = MakePrivateParents(tree / "file/sub/state.json");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->path, tree / "file/sub");
    EXPECT_EQ(failure->error, ENOTDIR);
}

TEST(AtomicFileTest, ReplacesTheWholeFileWithTheModeAsked) {
    TempDir tree;
    const std::string file = tree / "dir/state.json";
    // "dir" does not exist yet, so this call also has to make it, with mode 0700. With no mode
    // given the file gets 0600.
    ASSERT_EQ(ReplaceFile(file, "first, and longer\n"), std::nullopt);
    EXPECT_EQ(ReadFile(file), "first, and longer\n");
    EXPECT_EQ(FileMode(file), 0600u);
    EXPECT_EQ(FileMode(tree / "dir"), 0700u);

    // The new text is shorter, 7 bytes after 18, so a write over the old content would leave a
    // tail that the next check sees. The mode must change too, though the file already exists.
    ASSERT_EQ(ReplaceFile(file, "second\n", 0644), std::nullopt);
    EXPECT_EQ(ReadFile(file), "second\n");
    EXPECT_EQ(FileMode(file), 0644u);
    EXPECT_EQ(EntryCount(tree / "dir"), 1u);  // no temporary file left beside it
}

TEST(AtomicFileTest, AFailedReplacementLeavesNoTemporaryFile) {
    TempDir tree;
    // "taken" is the only entry in "dir", so a count of 1 after each failure means that nothing
    // was added.
    fs::create_directories(tree / "dir/taken");
    struct Case {
        std::string path;
        std::string action;
        int error;
    };
    // The first path gets as far as the rename, which cannot put a file over a directory, so a
    // temporary file has to be cleaned up. The other two end in "/" and "/.." and are refused
    // under a different action.
    const Case cases[] = {
        {tree / "dir/taken", "cannot rename the temporary file to", EISDIR},
        {tree / "dir/taken/", "cannot replace", EISDIR},
        {tree / "dir/taken/..", "cannot replace", EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto failure = ReplaceFile(c.path, "text");
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->action, c.action);
        EXPECT_EQ(failure->error, c.error);
        EXPECT_EQ(EntryCount(tree / "dir"), 1u);
        EXPECT_TRUE(fs::is_directory(tree / "dir/taken"));
    }
}

TEST(PathFailureTest, DescribedWithThePathAsShownOrAsItForTheSubjectItself) {
    // Here the failing path is not the subject "/d/f", so the description must spell it out. In
    // the next one the two are equal and the text says "it".
    const PathFailure onTemporary{"cannot write", "/d/.f.Ab12Cd", ENOSPC};
    const PathFailure onSubject{"cannot rename the temporary file to", "/d/f", EISDIR};
    // The angle brackets show whether a path went through this function. They are absent from the
    // "it" form, where no path is printed.
    const ShowPath shout = [](const std::string& path) { return "<" + path + ">"; };
    EXPECT_EQ(Describe(onTemporary, "/d/f"), "cannot write /d/.f.Ab12Cd: No space left on device");
    EXPECT_EQ(Describe(onTemporary, "/d/f", shout),
              "cannot write </d/.f.Ab12Cd>: No space left on device");
    EXPECT_EQ(Describe(onSubject, "/d/f", shout),
              "cannot rename the temporary file to it: Is a directory");
}

}  // namespace
}  // namespace tarvo::posix
