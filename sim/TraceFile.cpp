#include "sim/TraceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarvo::sim {

namespace {

struct OpFormat {
    const char* name;
    bool word;
};

OpFormat FormatOf(TraceFile::Op op) {
    switch (op) {
        case TraceFile::Op::InByte:
            return {"inb", false};
        case TraceFile::Op::InWord:
            return {"inw", true};
        case TraceFile::Op::OutByte:
            return {"outb", false};
        case TraceFile::Op::OutWord:
            break;
    }
    return {"outw", true};
}

}  // namespace

std::unique_ptr<TraceFile> TraceFile::Open(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<TraceFile>(new TraceFile(fd, path));
}

TraceFile::~TraceFile() {
    ::close(fd_);
}

std::string TraceFile::Format(Op op, std::uint16_t port, std::uint16_t value) {
    const OpFormat f = FormatOf(op);
    char line[32];
    std::snprintf(line, sizeof line, f.word ? "%s 0x%04x 0x%04x" : "%s 0x%04x 0x%02x", f.name,
                  static_cast<unsigned>(port), static_cast<unsigned>(value));
    return line;
}

std::string TraceFile::Append(Op op, std::uint16_t port, std::uint16_t value) {
    const std::string line = Format(op, port, value) + "\n";
    // O_APPEND makes each write land whole at the end, even with another writer.
    ssize_t n;
    do {
        n = ::write(fd_, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return std::strerror(errno);
    }
    if (static_cast<std::size_t>(n) != line.size()) {
        return "short write";
    }
    return {};
}

}  // namespace tarvo::sim
