// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/InPlaceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix/RegularFile.h"

namespace tarvo::posix {

// Keeps one descriptor for the object's lifetime and does all reading and writing through it at
// explicit offsets. Open, Read, Replace and Clear first go through Ensure, which reuses the
// descriptor, repeats the reason of a failed Open or opens the file on demand. The descriptor is
// closed only here, so changes never need the path again once the file is open.
InPlaceFile::~InPlaceFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool InPlaceFile::Ensure(const std::string& what, bool create, std::string& problem) {
    if (fd_ >= 0) {
        return true;
    }
    if (opened_) {
        problem = openProblem_;
        return false;
    }
    RegularFile file = RegularFile::Open(path_, O_RDWR | (create ? O_CREAT : 0), create ? 0600 : 0);
    if (!file.Ok()) {
        // A missing file leaves the problem empty. That is how Read comes to return an empty text
        // and Clear to report no failure.
        if (!file.Missing()) {
            problem = what + " " + file.Problem();
        }
        return false;
    }
    fd_ = file.Release();
    return true;
}

std::string InPlaceFile::Open(const std::string& what) {
    std::string problem;
    Ensure(what, true, problem);
    // Set only after Ensure has run: set earlier, it would make Ensure return the still empty
    // openProblem_ instead of trying to open the file.
    opened_ = true;
    openProblem_ = problem;
    return problem;
}

InPlaceFile::Text InPlaceFile::Read(const std::string& what, std::size_t maxBytes) {
    Text read;
    if (!Ensure(what, false, read.problem)) {
        return read;
    }
    // One byte more than the file may hold tells a file that is too large.
    std::string text(maxBytes + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t n =
            ::pread(fd_, text.data() + size, text.size() - size, static_cast<off_t>(size));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            read.problem = what + " cannot be read: " + std::strerror(errno);
            return read;
        }
        if (n == 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    // The buffer has room for maxBytes + 1, so with a maximum of 4 a longer file stops the loop at
    // size 5 and is refused, while one of exactly 4 passes.
    if (size > maxBytes) {
        read.problem = what + " holds more than it may (" + std::to_string(maxBytes) + " bytes)";
        return read;
    }
    text.resize(size);
    read.text = std::move(text);
    return read;
}

std::string InPlaceFile::Replace(const std::string& what, const std::string& text) {
    std::string problem;
    if (!Ensure(what, true, problem)) {
        return problem;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes sets no errno and would repeat forever, so it is reported as EIO.
        if (n <= 0) {
            return what + ": " + std::strerror(n < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(n);
    }
    // Cutting after the write removes the tail of a longer old text: 6 new bytes over 10 old ones
    // leave 4 to drop. An empty text skips the loop and is stored by this cut alone.
    if (::ftruncate(fd_, static_cast<off_t>(text.size())) != 0 || ::fdatasync(fd_) != 0) {
        return what + ": " + std::strerror(errno);
    }
    return {};
}

std::string InPlaceFile::Clear(const std::string& what) {
    std::string problem;
    if (!Ensure(what, false, problem)) {
        return problem;
    }
    if (::ftruncate(fd_, 0) != 0 || ::fdatasync(fd_) != 0) {
        return what + ": " + std::strerror(errno);
    }
    return {};
}

}  // namespace tarvo::posix
