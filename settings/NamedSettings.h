// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hw/CmosImage.h"
#include "hw/PortIo.h"

namespace tarvo::settings {

// The window's setting commands by name, KEY=VALUE, for scripts and profiles. Each name stands
// for the command the window runs from its menus, so both send the same port sequences.
enum class SettingKind {
    kLive,      // a voltage or fan command: acts at once
    kCpuClock,  // what "More..." of the CPU clock does: the clock at once, the target into CMOS
    kBios,      // a fixed BIOS setting command: changes the CMOS image
    kVgaClock,  // what "More.." of the VGA clock does: the typed clock into the CMOS image
};

// Whether a change of this kind writes the CMOS chip (a BIOS setting, a VGA clock, a CPU clock's
// record), which the firmware reads at every start: it lasts past a restart.
constexpr bool WritesCmos(SettingKind kind) {
    return kind != SettingKind::kLive;
}

struct SettingChange {
    std::string text;  // "key=value", the value in its own spelling (lower case, no zeros ahead)
    SettingKind kind;
    int command = 0;   // the window's command number (Live, Bios)
    int number = 0;    // the clock in MHz (CpuClock, VgaClock)
    std::string note;  // said with "applied", e.g. what the CMOS record of a CPU clock keeps
};

// A refused argument: the argument as given (the caller decides how much of it to show, since it
// may hold anything) and why, in words that quote nothing from it but key names.
struct SettingError {
    std::string argument;
    std::string reason;
};

struct ParsedSettings {
    std::vector<SettingChange> changes;  // in the order given
    std::vector<SettingError> errors;    // one per refused argument; none: all valid
};

// Checks every argument before anything is touched; a key given twice is refused. Named values
// are taken in any case ("Enabled", "DDR667": what status prints); numbers are decimal without
// leading zeros ("0240" is refused, as some tools would read it as octal).
ParsedSettings ParseSettings(const std::vector<std::string>& keyValues);

struct SettingKeyHelp {
    std::string key;
    std::string values;  // e.g. "full|high|middle|low", "200-999"
};

// Every key and what it accepts, in the order of the help text.
std::vector<SettingKeyHelp> SettingKeys();

struct ApplyOutcome {
    std::vector<std::string> applied;     // what reached the board, in order, with its note
    std::vector<std::string> notApplied;  // what did not, once access was lost
    std::string fault;                    // non-empty: access was lost; the backend's line
    bool restartNeeded = false;           // a BIOS setting was written
    std::vector<std::string> warnings;    // e.g. checksums made valid over damaged CMOS
};

// Applies valid changes on a board with port access: the CMOS image is loaded first when a change
// needs it, the live commands run in the given order, and the image is written back once, with
// both checksums, at the end. Stops at the first fault of the backend.
// With `known`, the image of the chip that its only writer keeps (the board service): nothing is
// loaded, the changes are made to the bits they name against that image, only the bytes that
// differ are written, and they count as written once they are read back as written. `known` is
// then the chip's image: the new one, or after a read-back that differs the whole chip read anew.
ApplyOutcome ApplySettingChanges(hw::PortIo& io, const std::vector<SettingChange>& changes,
                                 hw::CmosImage* known = nullptr);

}  // namespace tarvo::settings
