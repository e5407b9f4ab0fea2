// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/PathFailure.h"

#include <cstring>

namespace tarvo::posix {

// Joins action, path and errno text into one clause, writing "it" for the subject before `show` is
// consulted, so that path is never repeated.
std::string Describe(const PathFailure& failure, const std::string& subject, const ShowPath& show) {
    const std::string where = failure.path == subject ? "it"
                              : show                  ? show(failure.path)
                                                      : failure.path;
    return failure.action + " " + where + ": " + std::strerror(failure.error);
}

}  // namespace tarvo::posix
