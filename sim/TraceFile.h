// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw/PortOp.h"

namespace tarvo::sim {

// The port trace: one line per access, appended with one write each, so that another process
// following the file sees every access as it happens.
class TraceFile {
public:
    // Opens `path` for appending (created with mode 0600 when missing); null and `error` set when
    // that fails. Only a regular file is taken, as posix::RegularFile opens it; `error` then
    // follows the file's name ("is a named pipe (FIFO), not a regular file"). A trace that is the
    // same file (device and inode) as one of `boardFiles` (the state file and its lock) is
    // refused: trace lines appended there would break it; a file this call created for it is
    // removed again.
    static std::unique_ptr<TraceFile> Open(const std::string& path, std::string& error,
                                           const std::vector<std::string>& boardFiles = {});
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Appends e.g. "inb 0x0071 0x3a" or "outw 0x1808 0x381b"; what went wrong, or nothing.
    // A line reaches the file whole or not at all: when only a part of it could be written (a
    // full disk, a file size limit) that part is cut off again, so that whoever reads the trace
    // never sees half an access.
    std::optional<std::string> Append(hw::PortOp op, std::uint16_t port, std::uint16_t value);

    const std::string& Path() const { return path_; }

private:
    TraceFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    // Cuts the last `bytes` bytes this process appended.
    void TakeBack(std::size_t bytes);

    int fd_;
    std::string path_;
};

}  // namespace tarvo::sim
