// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/PrivateDirectories.h"

#include <sys/stat.h>

#include <cerrno>

namespace tarvo::posix {

// Walks the path from left to right, so each parent exists before its child; for "/a/b/f" it makes
// "/a" and "/a/b", never "f".
std::optional<PathFailure> MakePrivateParents(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (dir.back() == '/') {
            continue;  // "a//b": the empty part between two slashes
        }
        // Trying mkdir without looking first means a directory another process just created is no
        // failure.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            return PathFailure{"cannot create directory", dir, errno};
        }
    }
    return std::nullopt;
}

}  // namespace tarvo::posix
