// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::hw {

// One byte at an offset of an open file: 1 when done, 0 at the end of the file (a short
// transfer), or -errno.
using ReadByteAt = std::function<long(int fd, std::uint8_t& byte, long offset)>;
using WriteByteAt = std::function<long(int fd, std::uint8_t byte, long offset)>;

// The CMOS RAM as the kernel's RTC driver exposes it (cmos_nvram0): offset 0 is CMOS register
// 0x0E, and the kernel does every byte access under the lock it shares with its clock code, so
// nothing can come between an index and its data access. 114 bytes reach 0x7F (bank 0 only),
// 242 bytes reach 0xFF.
class NvmemCmos {
public:
    static constexpr int kFirstAddress = 0x0E;
    static constexpr std::size_t kBank0Bytes = 0x80 - kFirstAddress;       // 114
    static constexpr std::size_t kBothBanksBytes = 0x100 - kFirstAddress;  // 242

    struct Opened {
        std::unique_ptr<NvmemCmos> cmos;  // null when absent or on error
        std::string error;                // non-empty: present but unusable; one line
    };

    // Absent file: neither a CMOS nor an error. A file of another size than 114 or 242 bytes, or
    // one that cannot be opened for reading and writing, is an error.
    static Opened Open(const std::filesystem::path& file, ReadByteAt read, WriteByteAt write);

    ~NvmemCmos();
    NvmemCmos(const NvmemCmos&) = delete;
    NvmemCmos& operator=(const NvmemCmos&) = delete;

    std::size_t Size() const { return size_; }
    bool Covers(int address) const {
        return address >= kFirstAddress &&
               static_cast<std::size_t>(address - kFirstAddress) < size_;
    }

    // Nothing when done, else one line naming the address and the cause. Never a byte
    // that was not read.
    std::optional<std::string> Read(int address, std::uint8_t& byte) const;
    std::optional<std::string> Write(int address, std::uint8_t byte) const;

private:
    NvmemCmos(std::filesystem::path file, int fd, std::size_t size, ReadByteAt read,
              WriteByteAt write);
    std::string Failure(const char* action, int address, long result) const;

    std::filesystem::path file_;
    int fd_;
    std::size_t size_;
    ReadByteAt read_;
    WriteByteAt write_;
};

}  // namespace tarvo::hw
