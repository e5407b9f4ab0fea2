// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::posix {

// `text` fit for a one-line message on a terminal: control characters and bytes outside ASCII
// become \xNN, and beyond `limit` characters of input the rest is cut and "..." marks the cut.
// Paths and file contents come from the user's environment and may hold anything.
std::string Excerpt(std::string_view text, std::size_t limit = 160);

// The same for a text that a person reads in words ("51 °C"): characters of valid UTF-8 stay,
// except the controls (C0, DEL, C1) and those that turn or break a line's direction or the
// line itself (U+2028-U+202E, U+2066-U+2069), whose bytes become \xNN as every byte of
// invalid UTF-8 does. The cut falls between characters.
std::string ExcerptUtf8(std::string_view text, std::size_t limit = 160);

// How much of a path a message shows: every path a person would type, but not an unbounded one.
constexpr std::size_t kMaxPathShown = 1024;

}  // namespace tarvo::posix
