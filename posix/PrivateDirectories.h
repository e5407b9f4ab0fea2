// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include "posix/PathFailure.h"

namespace tarvo::posix {

// Creates the directories above the file `path` that do not exist yet, each with mode 0700 (they
// hold one user's board state or lock). Existing directories are left as they are.
std::optional<PathFailure> MakePrivateParents(const std::string& path);

}  // namespace tarvo::posix
