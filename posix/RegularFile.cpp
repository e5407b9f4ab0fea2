// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace tarvo::posix {

namespace {

// Opens files and reads them whole under a size limit, turning refusals into phrases that follow
// the file's name. RegularFile::Open makes the checks and hands back an object that either owns a
// descriptor or carries a problem text; ReadRegularFile builds on it and sorts the outcome into a
// FileRead. ReadWholeFile goes past those checks with a plain open, yet shares the ReadUpTo loop.
// Callers test Missing() or Ok() before they use Fd() or Info().
std::string NotRegular(const char* what) {
    return std::string("is ") + what + ", not a regular file";
}

// Serves both ways Open can meet a wrong type: from lstat when the open failed, from fstat when it
// succeeded.
std::string DescribeType(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "is a directory";
    }
    if (S_ISLNK(mode)) {
        return "is a symbolic link; name the file it points to";
    }
    if (S_ISFIFO(mode)) {
        return NotRegular("a named pipe (FIFO)");
    }
    if (S_ISSOCK(mode)) {
        return NotRegular("a socket");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return NotRegular("a device");
    }
    return NotRegular("not a plain file");
}

// Reads from `fd` to its end, but never more than `limit` + 1 bytes (the file may grow while it is
// read: one byte past the limit tells the caller so), appending to `text`; retries after signals.
// Returns 0, or the errno of the failed read.
int ReadUpTo(int fd, std::uint64_t limit, std::string& text) {
    char buffer[16384];
    // `limit` must be below the largest 64-bit value, or `limit + 1` wraps to 0 and nothing is
    // read. With a limit of 10 the first read asks for 11 bytes; once 11 have arrived the loop
    // ends.
    std::uint64_t got = 0;
    while (got <= limit) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit + 1 - got));
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        got += static_cast<std::uint64_t>(n);
    }
    return 0;
}

}  // namespace

// Looks at the text after the last slash: "a/" leaves nothing and "a/.." leaves "..", so both
// count, while an empty path does not.
bool NamesDirectory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return !path.empty() && (last.empty() || last == "." || last == "..");
}

// Cuts at the last slash: "a/b" gives "a". For "/b" the cut would leave an empty string, hence the
// separate case for the root.
std::string ParentDirectory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

RegularFile RegularFile::Open(const std::string& path, int flags, mode_t mode) {
    RegularFile file;
    if (NamesDirectory(path)) {
        file.problem_ = "names a directory";
        return file;
    }
    // O_NOCTTY keeps a terminal at the path from becoming the controlling one; O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int fd =
        ::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        // Saved at once, since the lstat below may overwrite errno.
        const int error = errno;
        struct stat link {};
        if (error == ENOENT || error == ENOTDIR) {
            // With O_CREAT the file itself may be absent, so these errors then concern the path
            // above it and count as a problem only.
            file.missing_ = (flags & O_CREAT) == 0;
        }
        // ELOOP: a final symbolic link; ENXIO: a named pipe without a reader, or a socket;
        // EISDIR: a directory opened for writing. Name what is there rather than the errno.
        if ((error == ELOOP || error == ENXIO || error == EISDIR) &&
            ::lstat(path.c_str(), &link) == 0 && !S_ISREG(link.st_mode)) {
            file.problem_ = DescribeType(link.st_mode);
        } else {
            file.problem_ = std::string("cannot be opened: ") + std::strerror(error);
        }
        return file;
    }
    file.fd_ = fd;
    if (::fstat(fd, &file.info_) != 0) {
        file.problem_ = std::string("cannot be examined: ") + std::strerror(errno);
    } else if (!S_ISREG(file.info_.st_mode)) {
        file.problem_ = DescribeType(file.info_.st_mode);
    } else if (const int status = ::fcntl(fd, F_GETFL);
               status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        file.problem_ = std::string("cannot be set up: ") + std::strerror(errno);
    }
    if (!file.problem_.empty()) {
        ::close(fd);
        // Makes Ok() false and keeps the destructor from closing the same number twice.
        file.fd_ = -1;
    }
    return file;
}

// The source is left with -1, so only the new object closes the descriptor.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      missing_(other.missing_),
      problem_(std::move(other.problem_)),
      info_(other.info_) {}

RegularFile::~RegularFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileRead ReadRegularFile(const std::string& path, std::uint64_t limit) {
    FileRead read;
    const RegularFile file = RegularFile::Open(path, O_RDONLY);
    // Tested before Ok(), which is false for a missing file too.
    if (file.Missing()) {
        read.result = FileRead::Result::kMissing;
        return read;
    }
    if (!file.Ok()) {
        read.result = FileRead::Result::kRefused;
        read.problem = file.Problem();
        return read;
    }
    // Checked before the reserve below, so an oversized file costs no memory.
    read.size = static_cast<std::uint64_t>(file.Info().st_size);
    if (read.size > limit) {
        read.result = FileRead::Result::kTooLarge;
        return read;
    }
    read.text.reserve(read.size);
    if (const int error = ReadUpTo(file.Fd(), limit, read.text); error != 0) {
        read.result = FileRead::Result::kReadFailed;
        read.error = error;
    } else if (read.text.size() > limit) {
        // With a limit of 100, a file of 90 bytes when opened that yields 101 has grown.
        read.result = FileRead::Result::kGrew;
    }
    // A partial text is never handed out: whatever is not kRead comes back empty.
    if (read.result != FileRead::Result::kRead) {
        read.text.clear();
    }
    return read;
}

// Appends to `text` without clearing it, and a failed read leaves the bytes that came before it.
int ReadWholeFile(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // One below the maximum, so that `limit + 1` in ReadUpTo does not wrap.
    const int error = ReadUpTo(fd, std::numeric_limits<std::uint64_t>::max() - 1, text);
    ::close(fd);
    return error;
}

// Afterwards Ok() is false and the destructor closes nothing.
int RegularFile::Release() {
    return std::exchange(fd_, -1);
}

}  // namespace tarvo::posix
