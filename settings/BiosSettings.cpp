// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/BiosSettings.h"

#include <algorithm>

#include "res/Ids.h"
#include "settings/OnOffOptions.h"

namespace tarvo::settings {

namespace {

// Maps menu commands to changes in a CMOS image, and decodes the clock settings from it. A command
// is looked up first among the on/off options, then in the memory clock table, then in the VGA
// clock table, and the matching entry says which bits to change. The same tables supply the
// command-line names, so an entry added to one of them is both accepted and named. The functions
// work on the image the caller passes and keep no state of their own.
struct OnOffCommand {
    const OnOffOption* option;
    bool enable;
};

std::optional<OnOffCommand> FindOnOffCommand(int command) {
    for (const OnOffOption* option : kOnOffOptions) {
        if (command == option->enableCommand || command == option->disableCommand) {
            return OnOffCommand{option, command == option->enableCommand};
        }
    }
    return std::nullopt;
}

// Lies outside the codes 0-3 of the fixed speeds, so it can share their field in the table.
constexpr int kMemoryClockAuto = -1;
constexpr std::string_view kMemoryClockKey = "memory-clock";

struct MemoryClockCommand {
    int command;
    std::string_view name;  // the value's name on the command line
    int code;               // kMemoryClockAuto: the firmware picks the clock
};

constexpr MemoryClockCommand kMemoryClockCommands[] = {
    {res::ID_MEM_CLOCK_DEFAULT, "auto", kMemoryClockAuto},
    {res::ID_MEM_CLOCK_DDR400, "ddr400", 0},
    {res::ID_MEM_CLOCK_DDR533, "ddr533", 1},
    {res::ID_MEM_CLOCK_DDR667, "ddr667", 2},
    {res::ID_MEM_CLOCK_DDR800, "ddr800", 3},
};

struct VgaClockCommand {
    int command;
    std::string_view name;
    int mhz;
};

constexpr VgaClockCommand kVgaClockCommands[] = {
    {res::ID_VGA_CLOCK_DEFAULT, "default", 425},
    {res::ID_VGA_CLOCK_500, "500", 500},
    {res::ID_VGA_CLOCK_525, "525", 525},
    {res::ID_VGA_CLOCK_550, "550", 550},
};

// Memory clock speeds by their code.
constexpr std::string_view kMemorySpeeds[] = {"DDR400", "DDR533", "DDR667", "DDR800"};

constexpr std::uint8_t kVgaClockHighBits = hw::cmos::kVgaClockHigh.bits;
// The complement is computed as an int; the mask brings it back to the byte's eight bits.
constexpr std::uint8_t kMemoryClockOtherBits = ~hw::cmos::kMemoryClock.bits & 0xFF;

// Returns a pointer into the table itself, or null when no entry has the command, so the table
// must outlive the result. The tables here are constants of the file.
template <typename Table>
auto FindCommand(const Table& table, int command) {
    const auto it =
        std::ranges::find_if(table, [command](const auto& c) { return c.command == command; });
    return it == std::end(table) ? nullptr : &*it;
}

// The old speed code survives a switch to automatic, as the firmware's own set-up screen leaves
// it; a fixed speed replaces it.
void ApplyMemoryClock(int code, hw::CmosImage& image) {
    std::uint8_t& byte = image[hw::cmos::kMemoryClock.address];
    if (code == kMemoryClockAuto) {
        // Clearing the mode alone is enough: 0x22 (DDR667, fixed) becomes 0x20, which
        // MemoryClockText reads as Auto.
        byte = static_cast<std::uint8_t>(byte & ~kMemoryClockModeBits);
    } else {
        // For ddr667 the code 2 gives 0x20 and the fixed mode 0x02, so 0x22 joins the bits kept
        // for other settings. The old code must be masked out first, or its bits would mix with
        // the new ones.
        byte = static_cast<std::uint8_t>((byte & kMemoryClockOtherBits) | kMemoryClockFixedMode |
                                         (code << kMemoryClockCodeShift));
    }
}

}  // namespace

std::vector<int> BiosSettingCommands() {
    return CommandsOf(BiosCommandNames());
}

bool IsBiosSettingCommand(int command) {
    return FindOnOffCommand(command).has_value() ||
           FindCommand(kMemoryClockCommands, command) != nullptr ||
           FindCommand(kVgaClockCommands, command) != nullptr;
}

// An empty result does not mean that nothing changed: the memory and VGA clock commands change the
// image and return no caption. An unknown command also returns none, but leaves the image alone,
// so callers tell the two apart with IsBiosSettingCommand.
std::optional<CaptionUpdate> ApplyBiosSetting(int command, hw::CmosImage& image) {
    if (const auto c = FindOnOffCommand(command)) {
        SetOptionEnabled(*c->option, c->enable, image);
        const TreeItem item = c->option->item;
        return CaptionUpdate{item, ValueCaption(ItemName(item), OnOffText(c->enable), "]")};
    }
    if (const auto* c = FindCommand(kMemoryClockCommands, command)) {
        ApplyMemoryClock(c->code, image);
    } else if (const auto* c = FindCommand(kVgaClockCommands, command)) {
        StoreVgaClock(image, c->mhz);
    }
    return std::nullopt;
}

std::vector<CommandName> BiosCommandNames() {
    std::vector<CommandName> names;
    for (const OnOffOption* option : kOnOffOptions) {
        names.push_back({option->enableCommand, option->key, "enabled"});
        names.push_back({option->disableCommand, option->key, "disabled"});
    }
    for (const MemoryClockCommand& c : kMemoryClockCommands) {
        names.push_back({c.command, kMemoryClockKey, std::string(c.name)});
    }
    for (const VgaClockCommand& c : kVgaClockCommands) {
        names.push_back({c.command, kVgaClockKey, std::string(c.name)});
    }
    return names;
}

// Any mode other than 00 is taken as fixed. The shift drops the low four bits, so 0x22 gives code
// 2, DDR667, while codes 4-15 fall outside the table and give nullopt.
std::optional<std::string_view> MemoryClockText(std::uint8_t byte) {
    if ((byte & kMemoryClockModeBits) == 0) {
        return "Auto";
    }
    const unsigned code = byte >> kMemoryClockCodeShift;
    if (code < std::size(kMemorySpeeds)) {
        return kMemorySpeeds[code];
    }
    return std::nullopt;
}

// The high byte's clock bits count in steps of 256 MHz: 1 there and 169 in the low byte make 425.
// Its other bits are masked off first.
int VgaClockStartValue(const hw::CmosImage& image) {
    return (image[hw::cmos::kVgaClockHigh.address] & kVgaClockHighBits) * 256 +
           image[hw::cmos::kVgaClockLow.address];
}

// 425 is 0x1A9, so the low byte becomes 0xA9 and the high byte's clock bits become 1. A clock
// above 1023 wraps: 1025 is stored as 1.
void StoreVgaClock(hw::CmosImage& image, int mhz) {
    image[hw::cmos::kVgaClockLow.address] = static_cast<std::uint8_t>(mhz & 0xFF);
    std::uint8_t& high = image[hw::cmos::kVgaClockHigh.address];
    high =
        static_cast<std::uint8_t>((high & ~kVgaClockHighBits) | ((mhz >> 8) & kVgaClockHighBits));
}

}  // namespace tarvo::settings
