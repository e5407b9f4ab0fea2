// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "posix/PathFailure.h"

namespace tarvo::posix {

// Replaces the file at `path` with `text` so that a reader sees either the old or the new file,
// never a part of one: a temporary file ".NAME.XXXXXX" in the same directory, synced, then
// renamed over it. Missing directories are created with mode 0700, the file gets `mode`. The
// replacement keeps the old file's owner and group where the process may set them, so that a run
// as root leaves a user's file usable to that user.
std::optional<PathFailure> ReplaceFile(const std::string& path, std::string_view text,
                                       unsigned mode = 0600);

// Removes what a replacement of `path` killed half way (SIGKILL, a power cut) left behind: the
// regular files ".NAME.XXXXXX" beside it, exactly that pattern, owned by this user. Only for a
// caller that holds the lock on `path`, so that no replacement in progress is among them.
// Returns how many were removed.
int RemoveStaleTemporaries(const std::string& path);

}  // namespace tarvo::posix
