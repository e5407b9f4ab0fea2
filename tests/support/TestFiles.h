#pragma once

#include <string>

namespace tarvo::test {

// A fresh directory under the system's temporary directory, removed with everything in it. A
// directory that cannot be made fails the test.
class TempDir {
public:
    TempDir();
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
