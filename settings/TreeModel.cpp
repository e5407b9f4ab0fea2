// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/TreeModel.h"

#include <cstddef>
#include <cstdint>

#include "res/Ids.h"
#include "settings/BiosSettings.h"
#include "settings/OnOffOptions.h"

namespace tarvo::settings {

namespace {

struct ItemShape {
    TreeItem item;
    bool root;
    TreeItem parent;
    const char* name;
};

// Insertion order, which is also the order of TreeItem.
constexpr ItemShape kTree[] = {
    {TreeItem::kTitle, true, TreeItem::kTitle, "             PZ MCP61 Motherboard         "},
    {TreeItem::kFirstGroup, true, TreeItem::kFirstGroup, "BIOS Features"},
    {TreeItem::kLogo, false, TreeItem::kFirstGroup, "Full Screen Logo"},
    {TreeItem::kChipsetGroup, true, TreeItem::kChipsetGroup, "Advance Chipset Feature "},
    {TreeItem::kMemClock, false, TreeItem::kChipsetGroup, "Memory Clock"},
    {TreeItem::kPeripheralGroup, true, TreeItem::kPeripheralGroup, "Interated Peripherals"},
    {TreeItem::kLan, false, TreeItem::kPeripheralGroup, "Onboard LAN"},
    {TreeItem::kHddCard, false, TreeItem::kPeripheralGroup, "Onboard HDD Card"},
    {TreeItem::kMonitorGroup, true, TreeItem::kMonitorGroup, "Hardware Monitor"},
    {TreeItem::kCpuTemp, false, TreeItem::kMonitorGroup, "CPU Temperature"},
    {TreeItem::kFan, false, TreeItem::kMonitorGroup, "CPU Fan Speed"},
    {TreeItem::kCpuVolt, false, TreeItem::kMonitorGroup, "CPU Voltage"},
    {TreeItem::kMemVolt, false, TreeItem::kMonitorGroup, "Memory Voltage"},
    {TreeItem::kChipsetVolt, false, TreeItem::kMonitorGroup, "Chipset Voltage"},
    {TreeItem::kV12, false, TreeItem::kMonitorGroup, "+12V Voltage"},
    {TreeItem::kOverClockGroup, true, TreeItem::kOverClockGroup, "OverClock"},
    {TreeItem::kCpuClock, false, TreeItem::kOverClockGroup, "CPU OverClock"},
    {TreeItem::kVgaClock, false, TreeItem::kOverClockGroup, "VGA OverClock"},
};

constexpr bool TreeFollowsItemOrder() {
    for (std::size_t i = 0; i < std::size(kTree); ++i) {
        if (static_cast<std::size_t>(kTree[i].item) != i) {
            return false;
        }
    }
    return true;
}
static_assert(TreeFollowsItemOrder(), "ItemName indexes kTree by TreeItem");
static_assert(std::size(kTree) == kTreeItemCount, "every TreeItem has its row");

struct HelpRow {
    TreeItem item;  // the row applies to captions beginning with the item's name
    const char* line1;
    const char* line2;  // nullptr: the line stays as it is
    const char* line3;
};

constexpr HelpRow kHelpRows[] = {
    {TreeItem::kLogo, "To Enable/Disable Full Screen Logo.", "Need Computer Restart.", nullptr},
    {TreeItem::kMemClock, "To Change Memory Clock.", "Need Computer Restart.",
     "Right Click To Change Memory Clock."},
    {TreeItem::kLan, "To Enable/Disable Onboard LAN Chip.", "Need Computer Restart.",
     "Right Click To Enable/Disable LAN Chip."},
    {TreeItem::kMonitorGroup, "Voltage/Temperature/Fan Speed.", nullptr, nullptr},
    {TreeItem::kOverClockGroup, "CPU,VGA OverClock.", nullptr, nullptr},
    {TreeItem::kCpuTemp, "Current CPU Temperature.", nullptr, nullptr},
    {TreeItem::kCpuVolt, "Current CPU Voltage", "Right Click To Change CPU Voltage.", nullptr},
    {TreeItem::kMemVolt, "Current DRAM Voltage", "Right Click To Change DRAM Voltage", nullptr},
    {TreeItem::kChipsetVolt, "Current Chipset Voltage.", "Right Clock To Change This Voltage.",
     nullptr},
    {TreeItem::kFan, "Current CPU Fan Speed", "Right Clock To Control Fan Speed.", nullptr},
    {TreeItem::kCpuClock, "CPU Current Frequency.", "Right Click to Change CPU Frequency.",
     nullptr},
    {TreeItem::kVgaClock, "Current VGA Core Frequency.", "Right Click To Change It.",
     "Need Computer Restart."},
};

struct MenuRow {
    TreeItem item;
    int menu;
};

constexpr MenuRow kMenuRows[] = {
    {TreeItem::kLogo, res::IDR_MENU_LOGO},
    {TreeItem::kLan, res::IDR_MENU_LAN},
    {TreeItem::kHddCard, res::IDR_MENU_HDD_CARD},
    {TreeItem::kCpuClock, res::IDR_MENU_CPU_CLOCK},
    {TreeItem::kVgaClock, res::IDR_MENU_VGA_CLOCK},
    {TreeItem::kFan, res::IDR_MENU_FAN},
    {TreeItem::kCpuVolt, res::IDR_MENU_CPU_VOLTAGE},
    {TreeItem::kMemClock, res::IDR_MENU_MEM_CLOCK},
    {TreeItem::kMemVolt, res::IDR_MENU_MEM_VOLTAGE},
    {TreeItem::kChipsetVolt, res::IDR_MENU_CHIPSET_VOLTAGE},
};

// The form the firmware's own set-up screen uses, kept for the captions formed at start-up.
std::string StartupCaption(std::string_view name, std::string_view value) {
    std::string caption(name);
    caption += "-[";
    caption += value;
    caption += ']';
    return caption;
}

std::string MemoryClockCaption(std::uint8_t byte) {
    const std::string_view name = ItemName(TreeItem::kMemClock);
    const auto speed = MemoryClockText(byte);
    return speed ? StartupCaption(name, *speed) : std::string(name);
}

std::string OnOffCaption(const OnOffOption& option, const hw::CmosImage& image) {
    return ValueCaption(ItemName(option.item), OnOffText(IsOptionEnabled(option, image)), "]");
}

std::string CaptionAtStartup(TreeItem item, const hw::CmosImage& image) {
    switch (item) {
        case TreeItem::kLogo:
            return OnOffCaption(kLogoOption, image);
        case TreeItem::kMemClock:
            return MemoryClockCaption(image[hw::cmos::kMemoryClock.address]);
        case TreeItem::kLan:
            return StartupCaption(ItemName(item), OnOffText(IsOptionEnabled(kLanOption, image)));
        case TreeItem::kHddCard:
            return OnOffCaption(kHddCardOption, image);
        case TreeItem::kVgaClock:
            return ValueCaption(ItemName(item), std::to_string(VgaClockStartValue(image)), "MHz]");
        default:
            return std::string(ItemName(item));
    }
}

}  // namespace

std::vector<TreeNode> BuildSettingsTree(const hw::CmosImage& image) {
    std::vector<TreeNode> tree;
    tree.reserve(std::size(kTree));
    for (const ItemShape& shape : kTree) {
        tree.push_back({shape.item, shape.root, shape.parent, CaptionAtStartup(shape.item, image)});
    }
    return tree;
}

std::string_view ItemName(TreeItem item) {
    return kTree[static_cast<std::size_t>(item)].name;
}

HelpLines HelpLinesFor(std::string_view caption) {
    HelpLines lines;
    for (const HelpRow& row : kHelpRows) {
        if (!caption.starts_with(ItemName(row.item))) {
            continue;
        }
        lines.line1 = row.line1;
        if (row.line2 != nullptr) {
            lines.line2 = row.line2;
        }
        if (row.line3 != nullptr) {
            lines.line3 = row.line3;
        }
    }
    return lines;
}

int PopupMenuFor(std::string_view caption) {
    for (const MenuRow& row : kMenuRows) {
        if (caption.starts_with(ItemName(row.item))) {
            return row.menu;
        }
    }
    return 0;
}

std::string ValueCaption(std::string_view name, std::string_view value, std::string_view closing) {
    std::string caption(name);
    caption += " - [";
    caption += value;
    caption += closing;
    return caption;
}

}  // namespace tarvo::settings
