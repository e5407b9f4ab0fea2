// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/TraceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "posix/Excerpt.h"
#include "posix/RegularFile.h"
#include "posix/WriteAll.h"

namespace tarvo::sim {

std::unique_ptr<TraceFile> TraceFile::Open(const std::string& path, std::string& error,
                                           const std::vector<std::string>& boardFiles) {
    struct stat before {};
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    posix::RegularFile file = posix::RegularFile::Open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (!file.Ok()) {
        error = file.Problem();
        return nullptr;
    }
    for (const std::string& boardFile : boardFiles) {
        struct stat other {};
        if (::stat(boardFile.c_str(), &other) == 0 && other.st_dev == file.Info().st_dev &&
            other.st_ino == file.Info().st_ino) {
            if (!existed) {
                ::unlink(path.c_str());
            }
            error = "is the board's own file " + posix::Excerpt(boardFile, posix::kMaxPathShown);
            return nullptr;
        }
    }
    return std::unique_ptr<TraceFile>(new TraceFile(file.Release(), path));
}

TraceFile::~TraceFile() {
    ::close(fd_);
}

std::optional<std::string> TraceFile::Append(hw::PortOp op, std::uint16_t port,
                                             std::uint16_t value) {
    const std::string line = hw::AccessText(op, port, value) + "\n";
    // O_APPEND makes each write land whole at the end, even with another writer.
    std::size_t written = 0;
    if (const int error = posix::WriteAll(fd_, line, &written); error != 0) {
        TakeBack(written);
        return std::strerror(error);
    }
    return std::nullopt;
}

void TraceFile::TakeBack(std::size_t bytes) {
    if (bytes == 0) {
        return;
    }
    // With O_APPEND the offset is the end of what this process wrote last.
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < static_cast<off_t>(bytes)) {
        return;
    }
    if (::ftruncate(fd_, end - static_cast<off_t>(bytes)) != 0) {
        return;  // the part line stays; the warning already given says the trace is incomplete
    }
}

}  // namespace tarvo::sim
