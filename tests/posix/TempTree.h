/*
 * Gives a test a scratch directory that lives as long as one object, with helpers to look at
 * files. The constructor makes the directory and keeps its path, which operator/ puts in front of
 * names. Slurp and Mode take whole paths, so they are not tied to a tree.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarvo::posix::test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempTree {
public:
    TempTree() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "tarvo-posix-XXXXXX").string();
        // mkdtemp replaces the X's in place, so templ then holds the real name.
        if (::mkdtemp(templ.data()) != nullptr) {
            root_ = templ;
        }
    }
    ~TempTree() {
        // Passing an error_code keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    std::string operator/(const std::string& name) const { return root_ + "/" + name; }
    const std::string& Root() const { return root_; }

private:
    std::string root_;
};

inline std::string Slurp(const std::string& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline unsigned Mode(const std::string& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions() &
                                 std::filesystem::perms::all);
}

}  // namespace tarvo::posix::test
