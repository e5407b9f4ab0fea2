// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/BoardState.h"

namespace tarvo::sim {

// The board's state file: a JSON object. "cmos" (512 lowercase hex digits, addresses 0x00-0xFF)
// and "clock" (4 lowercase hex digits) must be present; "superio", "monitor" and "thermal" may be
// left out, and then keep their factory values, but when present must be complete. Keys not
// named here are ignored.
std::string SerializeState(const BoardState& state);

// The state in `text`, or in `error` what is wrong with it (without the file's name).
struct ParsedState {
    std::optional<BoardState> state;
    std::string error;
};
ParsedState ParseState(std::string_view text);

// A state file takes about 10 KB; anything much larger is not one, and reading it would only
// cost time and memory before it is refused.
constexpr std::uint64_t kMaxStateFileBytes = 1024 * 1024;

// Reads and checks the file at `path`. A file that does not exist (nor a directory above it)
// gives neither a state nor an error; every other failure gives a one-line error that names the
// file, and the file is left as it is. Only a regular file of at most `maxBytes` is read; a path
// that names a directory, a symbolic link, a named pipe or a device is refused without waiting.
ParsedState LoadStateFile(const std::string& path, std::uint64_t maxBytes = kMaxStateFileBytes);

// Writes `text` (a state as SerializeState gives it) to the file at `path`, replacing it whole
// (posix::ReplaceFile: a reader never sees a part, the old file's owner is kept). Returns what
// went wrong, to follow the file's name: a failure on the file itself calls it "it" ("cannot
// rename the temporary file to it: Is a directory").
std::optional<std::string> SaveStateFile(const std::string& path, std::string_view text);

}  // namespace tarvo::sim
