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

// Replaces the file at `path` with `text` so that a reader sees either the old or the new file,
// never a part of one: a temporary file in the same directory, synced, then renamed over it.
// Missing directories are created with mode 0700, the file gets mode 0600. The replacement keeps
// the old file's owner and group where the process may set them, so that a run as root leaves a
// user's file usable to that user. Returns what went wrong, or an empty string.
std::string WriteFileAtomically(const std::string& path, std::string_view text);

}  // namespace tarvo::sim
