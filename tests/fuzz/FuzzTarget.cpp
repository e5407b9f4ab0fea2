// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzTarget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tarvo::fuzz {

void Require(bool holds, std::string_view what) {
    if (!holds) {
        // The precision bounds the read, since a string_view need not end in NUL.
        std::fprintf(stderr, "fuzz target: rule broken: %.*s\n", static_cast<int>(what.size()),
                     what.data());
        std::abort();
    }
}

const std::string& InputFile(std::string_view text) {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        // The process id keeps targets run side by side out of each other's file.
        std::string p = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                        "/tarvo-fuzz-input-" + std::to_string(::getpid());
        return p;
    }();
    // O_TRUNC drops the previous input: "xy" after "abcdef" leaves two bytes, an empty text none.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0, "cannot write the input file");
    std::size_t done = 0;
    // write may take fewer bytes than asked, so each round goes on from `done`.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        Require(n > 0, "cannot write the input file");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return path;
}

bool PrintableLine(std::string_view line) {
    for (const char c : line) {
        // Where char is signed, 0xC3 would be -61 and fail as below 0x20; unsigned, UTF-8 bytes
        // pass.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace tarvo::fuzz
