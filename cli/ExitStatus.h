// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tarvo::cli {

// What tarvoctl's exit status tells a script.
inline constexpr int kExitDone = 0;
// Usage, an invalid value or profile, or an --output file that could not be written: nothing was
// written to the board.
inline constexpr int kExitInvalid = 1;
inline constexpr int kExitNoAccess = 2;  // port access refused or lost before anything applied
// Access lost after part of a command was applied, or (--sim) a change whose state file could
// not be saved.
inline constexpr int kExitPartlyApplied = 3;

// The help text's account of them, one place for every command's help.
inline constexpr char kExitStatusHelp[] =
    "Exit status:\n"
    "  0  done (cmos verify: both CMOS checksums hold)\n"
    "  1  usage error or invalid value, or the --output file could not be written; nothing\n"
    "     was written to the board (cmos verify: a checksum is wrong)\n"
    "  2  port access refused or lost; the reason is on stderr\n"
    "  3  port access lost after part of the command was applied; stderr says what was\n"
    "     and what was not applied (--sim: a change reached the simulated board, but its\n"
    "     state file could not be saved)\n";

}  // namespace tarvo::cli
