// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace tarvo::posix {

// Repeats write until the whole buffer is out, each time from the first byte not yet taken: after
// 3 of 10 bytes it asks for 7 more.
int WriteAll(int fd, const void* data, std::size_t size, std::size_t* written) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    int error = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 leaves errno unset, hence EIO.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written != nullptr) {
        *written = done;
    }
    return error;
}

}  // namespace tarvo::posix
