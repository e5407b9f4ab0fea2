// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::posix {

// The JSON files this program reads from the user, the simulated board's state file (about 30
// values, nested 3 deep) and tarvoctl's profiles (a flat object of a few keys), are checked here
// before the JSON library builds them. The bounds leave room for the keys a person or a tool
// adds, and keep what building the document in memory costs small: the JSON library cannot be
// unwound safely from an allocation failure while building a large document (freeing one
// allocates), so a file that would need much memory is refused before it is built.
constexpr std::size_t kMaxJsonValues = 10000;
constexpr std::size_t kMaxJsonDepth = 32;

// What is wrong with `text` as one JSON value within those bounds, in a short printable line
// without the file's name, or nothing. Walks the text without building anything.
// With `refuseDuplicateKeys`, an object that names a key twice is wrong too (the library would
// keep the last silently).
std::optional<std::string> CheckJsonText(std::string_view text, bool refuseDuplicateKeys = false);

}  // namespace tarvo::posix
