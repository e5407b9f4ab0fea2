// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestFiles.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace tarvo::test {

namespace fs = std::filesystem;

TempDir::TempDir(Reach reach) {
    const fs::path parent = reach == Reach::kOwner ? fs::temp_directory_path() : fs::path("/tmp");
    // mkdtemp replaces the six X's in place, so it needs this writable buffer, which then holds
    // the real name.
    std::string templ = (parent / "tarvo-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temporary directory";
    }
    path_ = templ;
}

TempDir::~TempDir() {
    // With an error code, a failed removal is dropped instead of thrown, which a destructor must
    // not do.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

bool FileExists(const std::string& path) {
    struct stat info {};
    // Follows symbolic links: a dangling one counts as missing, a directory as existing.
    return ::stat(path.c_str(), &info) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

unsigned FileMode(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file type but keeps setuid, setgid and sticky: 0100644 gives 0644.
    return info.st_mode & 07777;
}

}  // namespace tarvo::test
