#pragma once

namespace tarvo::cli {

// What tarvoctl's exit status tells a script.
inline constexpr int kExitDone = 0;
inline constexpr int kExitInvalid = 1;        // usage, an invalid value or profile: nothing written
inline constexpr int kExitNoAccess = 2;       // port access refused or lost before anything applied
inline constexpr int kExitPartlyApplied = 3;  // access lost after part of a command was applied

// The help text's account of them, one place for every command's help.
inline constexpr char kExitStatusHelp[] =
    "Exit status:\n"
    "  0  done (cmos verify: both CMOS checksums hold)\n"
    "  1  usage error or invalid value; nothing was written (cmos verify: a checksum is wrong)\n"
    "  2  port access refused or lost; the reason is on stderr\n"
    "  3  port access lost after part of the command was applied; stderr says what was\n"
    "     and what was not applied\n";

}  // namespace tarvo::cli
