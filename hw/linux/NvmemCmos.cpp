// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/linux/NvmemCmos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tarvo::hw {

namespace {

std::string Unusable(const std::filesystem::path& file, const std::string& why) {
    return "The kernel's CMOS interface " + file.string() + " " + why;
}

}  // namespace

NvmemCmos::Opened NvmemCmos::Open(const std::filesystem::path& file, ReadByteAt read,
                                  WriteByteAt write) {
    Opened opened;
    struct stat st {};
    // Only ENOENT counts as absent and returns with both members empty. Any other failure, such as
    // EACCES, becomes an error, so a caller can tell a missing interface from one it cannot use.
    if (::stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            opened.error =
                Unusable(file, std::string("cannot be examined: ") + std::strerror(errno) + ".");
        }
        return opened;
    }
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        opened.error =
            Unusable(file, std::string("cannot be opened: ") + std::strerror(errno) + ".");
        return opened;
    }
    // The size is taken again from the open descriptor, because the path may have changed since
    // the stat. Covers relies on this number alone to decide which registers exist, so no other
    // length is let through.
    const bool known =
        ::fstat(fd, &st) == 0 && (static_cast<std::size_t>(st.st_size) == kBank0Bytes ||
                                  static_cast<std::size_t>(st.st_size) == kBothBanksBytes);
    if (!known) {
        ::close(fd);
        opened.error =
            Unusable(file, "has " + std::to_string(st.st_size) +
                               " bytes instead of 114 or 242, so its layout is unknown.");
        return opened;
    }
    // The constructor is private, so std::make_unique cannot reach it. From here the object owns
    // fd, and no later path in this function closes it.
    opened.cmos.reset(new NvmemCmos(file, fd, static_cast<std::size_t>(st.st_size), std::move(read),
                                    std::move(write)));
    return opened;
}

NvmemCmos::NvmemCmos(std::filesystem::path file, int fd, std::size_t size, ReadByteAt read,
                     WriteByteAt write)
    : file_(std::move(file)),
      fd_(fd),
      size_(size),
      read_(std::move(read)),
      write_(std::move(write)) {}

// Copying is deleted and Open passes in only an open descriptor, so it is closed exactly once.
NvmemCmos::~NvmemCmos() {
    ::close(fd_);
}

// Takes the result of a transfer as it came: 0 means the end of the file, and a negative value is
// an errno with its sign turned, so -EIO prints the text for EIO.
std::string NvmemCmos::Failure(const char* action, int address, long result) const {
    char where[16];
    std::snprintf(where, sizeof where, "0x%02X", static_cast<unsigned>(address));
    const std::string cause = result == 0 ? std::string("the file ended early")
                                          : std::strerror(static_cast<int>(-result));
    return std::string(action) + " CMOS byte " + where + " through " + file_.string() +
           " failed (" + cause + ").";
}

std::optional<std::string> NvmemCmos::Read(int address, std::uint8_t& byte) const {
    // Register 0x0D would otherwise become offset -1.
    if (!Covers(address)) {
        return Failure("Reading", address, -ERANGE);
    }
    std::uint8_t value = 0;
    // Register 0x10 is at offset 2. An empty function gives -ENOSYS and so fails like any refused
    // read.
    const long result = read_ ? read_(fd_, value, address - kFirstAddress) : -ENOSYS;
    if (result != 1) {
        return Failure("Reading", address, result);
    }
    // Assigned only after a full transfer; on failure the caller's byte keeps its old value.
    byte = value;
    return {};
}

std::optional<std::string> NvmemCmos::Write(int address, std::uint8_t byte) const {
    // Register 0x80 maps to offset 114, just past the end of a 114-byte file, so bank 1 is refused
    // there before anything is written.
    if (!Covers(address)) {
        return Failure("Writing", address, -ERANGE);
    }
    const long result = write_ ? write_(fd_, byte, address - kFirstAddress) : -ENOSYS;
    if (result != 1) {
        return Failure("Writing", address, result);
    }
    return std::nullopt;
}

}  // namespace tarvo::hw
