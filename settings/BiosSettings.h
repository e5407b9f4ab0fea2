// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hw/CmosImage.h"
#include "settings/CommandName.h"
#include "settings/TreeModel.h"

namespace tarvo::settings {

// Memory clock byte: bits 1-0 the mode (00 automatic, 10 the speed of the code), bits 7-4 the
// speed code (0 DDR400, 1 DDR533, 2 DDR667, 3 DDR800); bits 3-2 belong to other settings.
inline constexpr std::uint8_t kMemoryClockModeBits = 0x03;
inline constexpr std::uint8_t kMemoryClockFixedMode = 0x02;
inline constexpr int kMemoryClockCodeShift = 4;

struct CaptionUpdate {
    TreeItem item;
    std::string caption;
};

// The fifteen fixed BIOS setting commands (logo, LAN, HDD card, memory clock, VGA clock
// presets) in menu order; "More.." is not among them.
std::vector<int> BiosSettingCommands();

// True for the commands of BiosSettingCommands.
bool IsBiosSettingCommand(int command);

// The fixed commands' names on the command line, key by key in menu order (the VGA clock's key
// also takes a typed clock, kVgaClockKey).
std::vector<CommandName> BiosCommandNames();
inline constexpr std::string_view kVgaClockKey = "vga-clock";

// Changes the bits of the command's own setting in the image; returns the caption to write for
// the on/off settings. The caller sets the change flag.
std::optional<CaptionUpdate> ApplyBiosSetting(int command, hw::CmosImage& image);

// The memory clock as the tree names it: "Auto", "DDR400" ... "DDR800"; nullopt for a fixed mode
// with a code the firmware does not define.
std::optional<std::string_view> MemoryClockText(std::uint8_t byte);

// Current VGA core clock in MHz, 0-1023, the start value of "More..".
int VgaClockStartValue(const hw::CmosImage& image);

// Stores the low ten bits of `mhz` as the VGA core clock, keeping bits 7-2 of the high byte.
void StoreVgaClock(hw::CmosImage& image, int mhz);

}  // namespace tarvo::settings
