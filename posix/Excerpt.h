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

// How much of a path a message shows: every path a person would type, but not an unbounded one.
constexpr std::size_t kMaxPathShown = 1024;

}  // namespace tarvo::posix
