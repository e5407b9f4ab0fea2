// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <ostream>
#include <string_view>

#include "hw/CmosImage.h"
#include "hw/PortIo.h"

// How tarvoctl speaks on stderr: one line per message, each with the program's name in front,
// anything taken from the command line, a file or the environment bounded and escaped.
namespace tarvo::cli {

// Where a command writes: its results to `out`, its messages (through Say) to `err`.
struct Output {
    std::ostream& out;
    std::ostream& err;
};

// The longest message line: room for a path a person would type and the reason after it.
inline constexpr std::size_t kMaxMessage = 1500;

// Writes "tarvoctl: TEXT\n"; control characters and bytes outside ASCII in `text` become \xNN
// and beyond kMaxMessage characters it is cut, so that no input can forge or flood a line.
void Say(std::ostream& err, std::string_view text);

// Says "port access lost: FAULT".
void SayAccessLost(std::ostream& err, std::string_view fault);

// Says so (SayAccessLost) and returns true when the board stopped answering.
bool SayIfAccessLost(hw::PortIo& io, std::ostream& err);

// The board's CMOS image, or nothing once access was lost on the way (said on `err`; the command
// then ends with kExitNoAccess).
std::optional<hw::CmosImage> ReadCmosOrSay(hw::PortIo& io, std::ostream& err);

}  // namespace tarvo::cli
