// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

namespace tarvo::posix {

// A system call that failed on a path: the caller words the message, and decides how much of the
// path (which may come from anywhere) it shows.
struct PathFailure {
    std::string action;  // "cannot create directory", "cannot write", ...
    std::string path;
    int error = 0;  // errno
};

// Gives a path as a message shows it.
using ShowPath = std::function<std::string(const std::string& path)>;

// The failure as a part of a message about the file `subject`: "cannot write
// /home/u/.board.json.Ab12Cd: No space left on device", and for a failure on `subject` itself,
// which the message names already, "cannot rename the temporary file to it: Is a directory".
// `show`: how the message shows a path; null: as it is.
std::string Describe(const PathFailure& failure, const std::string& subject,
                     const ShowPath& show = nullptr);

}  // namespace tarvo::posix
