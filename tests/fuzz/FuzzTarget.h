// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What every fuzz target shares. Each target is one LLVMFuzzerTestOneInput: clang's libFuzzer
// drives it (scripts/fuzz), and in the g++ builds ReplayMain.cpp runs it on every file of its
// corpus (ctest -L fuzz), so an input that once broke a parser stays in the suite.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tarvo::fuzz {

// Ends the run with `what` when `holds` is false: a broken rule is a finding like a crash, and
// libFuzzer keeps the input that broke it.
void Require(bool holds, std::string_view what);

// The input as text, bytes as they came.
inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// `text` in a file of this process's own under $TMPDIR (made on first use, rewritten for every
// input), for the parsers that read a file themselves; its path.
const std::string& InputFile(std::string_view text);

// A message line as a person reads it: one line without control characters.
bool PrintableLine(std::string_view line);

}  // namespace tarvo::fuzz
