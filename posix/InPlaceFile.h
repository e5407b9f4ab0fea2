// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>

namespace tarvo::posix {

// A small file kept open once opened and rewritten in place (written from the start, cut to its
// length, flushed): for a process that opens its files early (while it may still) and writes
// them later under a system call filter that allows no open, rename or unlink. An empty file holds
// nothing; a write cut short by a crash leaves a torn text, which its reader must refuse.
class InPlaceFile {
public:
    explicit InPlaceFile(std::string path) : path_(std::move(path)) {}
    InPlaceFile(const InPlaceFile&) = delete;
    InPlaceFile& operator=(const InPlaceFile&) = delete;
    ~InPlaceFile();

    const std::string& Path() const { return path_; }
    // Opens the file now, creating it empty (mode 0600) when missing: an empty string, or what
    // failed (naming the file as `what`). After Open nothing opens the file again: a failed Open
    // fails every later call with its reason.
    std::string Open(const std::string& what);

    struct Text {
        std::string text;     // empty: nothing held (or the file is missing)
        std::string problem;  // what failed, naming the file; or it held more than `maxBytes`
    };
    Text Read(const std::string& what, std::size_t maxBytes);
    // Replaces the text; an empty string, or what failed (naming the file).
    std::string Replace(const std::string& what, const std::string& text);
    // Leaves the file empty; a missing file is no failure.
    std::string Clear(const std::string& what);

private:
    // Opens the file when it is not open yet; false, with `problem` set unless the file is
    // missing and `create` false.
    bool Ensure(const std::string& what, bool create, std::string& problem);

    std::string path_;
    int fd_ = -1;
    bool opened_ = false;      // Open was called
    std::string openProblem_;  // ... and failed so
};

}  // namespace tarvo::posix
