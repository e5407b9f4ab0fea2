// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::cli {

struct ProfileArguments {
    std::vector<std::string> keyValues;  // "key=value", in the file's order
    std::string error;                   // non-empty: the file is unusable; names it and why
};

// A profile names at most a dozen settings; anything much larger is not one.
constexpr std::uint64_t kMaxProfileBytes = 64 * 1024;

// A profile is a JSON object with the keys of `set`; each value a string or a whole number,
// e.g. {"fan": "low", "cpu-voltage": 1350, "memory-voltage": "+40", "cpu-clock": 240}. It is read
// under the simulated board's state file rules: a regular file only, opened without blocking (a
// named pipe cannot stall the boot unit), at most `maxBytes`, within the JSON value and
// depth bounds checked before a document is built, no NUL byte, no key twice; every error is one
// printable line of bounded length. `maxBytes`: for tests, a smaller bound.
ProfileArguments ReadProfile(const std::string& path, std::uint64_t maxBytes = kMaxProfileBytes);

}  // namespace tarvo::cli
