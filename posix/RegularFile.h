// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tarvo::posix {

// A file named by the user (a state file, a trace, a profile) opened so that nothing the user's
// environment puts at its path can stall or mislead the program: the open does not block (a named
// pipe without a writer would wait forever), a final symbolic link is not followed (the state file
// is replaced by rename, which would turn a link into a file; and a trace link in a shared
// directory could aim the appends anywhere), and only a regular file is accepted, checked on the
// opened file itself. The descriptor is blocking again once accepted.
class RegularFile {
public:
    // `flags`: the access mode and O_CREAT / O_APPEND as needed; `mode` for O_CREAT.
    static RegularFile Open(const std::string& path, int flags, mode_t mode = 0);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    bool Ok() const { return fd_ >= 0; }
    // Neither the file nor some directory above it exists (only without O_CREAT).
    bool Missing() const { return missing_; }
    // Why it was not opened, to follow the file's name: "is a directory", "is a named pipe
    // (FIFO), not a regular file", "cannot be opened: Permission denied".
    const std::string& Problem() const { return problem_; }
    // What fstat said about the opened file.
    const struct stat& Info() const { return info_; }
    int Fd() const { return fd_; }
    // The descriptor, now the caller's to close.
    int Release();

private:
    RegularFile() = default;

    int fd_ = -1;
    bool missing_ = false;
    std::string problem_;
    struct stat info_ {};
};

// What ReadRegularFile found at a path; the caller words the message.
struct FileRead {
    enum class Result {
        kRead,        // `text` holds the whole file
        kMissing,     // neither the file nor some directory above it exists
        kRefused,     // not opened: `problem` says why, as RegularFile::Problem() does
        kTooLarge,    // `size` bytes when opened, more than the limit
        kGrew,        // it grew past the limit while it was read
        kReadFailed,  // `error` is the errno of the failed read
    };
    Result result = Result::kRead;
    std::string text;
    std::string problem;
    std::uint64_t size = 0;
    int error = 0;
};

// Reads the whole of the regular file at `path`, opened for reading as RegularFile::Open does,
// when it holds at most `limit` bytes. Throws std::bad_alloc when the text does not fit in memory.
FileRead ReadRegularFile(const std::string& path, std::uint64_t limit);

// Reads the whole of the file at `path` into `text`, also a file of /proc or /sys, which reports
// no size. Returns 0, or the errno of the failed open or read. For files of the system, not for
// those a user names (ReadRegularFile).
int ReadWholeFile(const std::string& path, std::string& text);

// The final part of `path` names a directory whatever exists there: it ends in "/", "/." or
// "/..", or is "." or "..".
bool NamesDirectory(const std::string& path);

// The directory that holds `path` as written: "." for a bare name, "/" for one right under the
// root.
std::string ParentDirectory(const std::string& path);

}  // namespace tarvo::posix
