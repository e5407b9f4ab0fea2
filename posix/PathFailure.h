#pragma once

#include <string>

namespace tarvo::posix {

// A system call that failed on a path: the caller words the message, and decides how much of the
// path (which may come from anywhere) it shows.
struct PathFailure {
    std::string action;  // "cannot create directory", "cannot write", ...
    std::string path;
    int error = 0;  // errno
};

}  // namespace tarvo::posix
