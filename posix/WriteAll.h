// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarvo::posix {

// Writes all `size` bytes to `fd`, going on after a signal interrupts the write or the kernel
// takes only a part. Returns 0, or the errno of the failure (EIO for a write that took nothing);
// `written`, when given, receives how many bytes went out, so that a caller can take back a part.
int WriteAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);

inline int WriteAll(int fd, std::string_view text, std::size_t* written = nullptr) {
    return WriteAll(fd, text.data(), text.size(), written);
}

inline int WriteAll(int fd, std::span<const std::uint8_t> bytes, std::size_t* written = nullptr) {
    return WriteAll(fd, bytes.data(), bytes.size(), written);
}

}  // namespace tarvo::posix
