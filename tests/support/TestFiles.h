// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace tarvo::test {

// A fresh directory (mode 0700) under the test's temporary directory ($TMPDIR), removed with
// everything in it. A directory that cannot be made fails the test.
class TempDir {
public:
    // Where: the test's own temporary directory, which may lie in a private home folder, or /tmp
    // itself, which every user can enter, for a test that runs something as another user.
    enum class Reach { kOwner, kOtherUsers };

    explicit TempDir(Reach reach = Reach::kOwner);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
unsigned FileMode(const std::string& path);  // permission bits

}  // namespace tarvo::test
