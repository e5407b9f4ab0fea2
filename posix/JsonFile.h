// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace tarvo::posix {

// The text of a small JSON file a user names (a profile, a fan curve), or one line that says why
// it cannot be used.
struct JsonFileText {
    std::string text;   // valid JSON within the bounds of CheckJsonText, no key twice
    std::string error;  // non-empty: the file is unusable; starts with `named`
};

// Reads the file at `path` under the rules for a user's settings files: a regular file only,
// opened without blocking (a named pipe cannot stall a boot unit), at most `maxBytes`, within the
// JSON value and depth bounds checked before a document is built, no NUL byte, no key twice.
// `named` starts every error ("profile /etc/x.json"); `kind` completes "more than KIND may"
// ("a profile"). Every error is one printable line of bounded length.
JsonFileText ReadJsonFile(const std::string& path, std::uint64_t maxBytes, const std::string& named,
                          const std::string& kind);

}  // namespace tarvo::posix
