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
    {TreeItem::Title, true, TreeItem::Title, "             PZ MCP61 Motherboard         "},
    {TreeItem::FirstGroup, true, TreeItem::FirstGroup, "BIOS Features"},
    {TreeItem::Logo, false, TreeItem::FirstGroup, "Full Screen Logo"},
    {TreeItem::ChipsetGroup, true, TreeItem::ChipsetGroup, "Advance Chipset Feature "},
    {TreeItem::MemClock, false, TreeItem::ChipsetGroup, "Memory Clock"},
    {TreeItem::PeripheralGroup, true, TreeItem::PeripheralGroup, "Interated Peripherals"},
    {TreeItem::Lan, false, TreeItem::PeripheralGroup, "Onboard LAN"},
    {TreeItem::HddCard, false, TreeItem::PeripheralGroup, "Onboard HDD Card"},
    {TreeItem::MonitorGroup, true, TreeItem::MonitorGroup, "Hardware Monitor"},
    {TreeItem::CpuTemp, false, TreeItem::MonitorGroup, "CPU Temperature"},
    {TreeItem::Fan, false, TreeItem::MonitorGroup, "CPU Fan Speed"},
    {TreeItem::CpuVolt, false, TreeItem::MonitorGroup, "CPU Voltage"},
    {TreeItem::MemVolt, false, TreeItem::MonitorGroup, "Memory Voltage"},
    {TreeItem::ChipsetVolt, false, TreeItem::MonitorGroup, "Chipset Voltage"},
    {TreeItem::V12, false, TreeItem::MonitorGroup, "+12V Voltage"},
    {TreeItem::OverClockGroup, true, TreeItem::OverClockGroup, "OverClock"},
    {TreeItem::CpuClock, false, TreeItem::OverClockGroup, "CPU OverClock"},
    {TreeItem::VgaClock, false, TreeItem::OverClockGroup, "VGA OverClock"},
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

struct HelpRow {
    TreeItem item;  // the row applies to captions beginning with the item's name
    const char* line1;
    const char* line2;  // nullptr: the line stays as it is
    const char* line3;
};

constexpr HelpRow kHelpRows[] = {
    {TreeItem::Logo, "To Enable/Disable Full Screen Logo.", "Need Computer Restart.", nullptr},
    {TreeItem::MemClock, "To Change Memory Clock.", "Need Computer Restart.",
     "Right Click To Change Memory Clock."},
    {TreeItem::Lan, "To Enable/Disable Onboard LAN Chip.", "Need Computer Restart.",
     "Right Click To Enable/Disable LAN Chip."},
    {TreeItem::MonitorGroup, "Voltage/Temperature/Fan Speed.", nullptr, nullptr},
    {TreeItem::OverClockGroup, "CPU,VGA OverClock.", nullptr, nullptr},
    {TreeItem::CpuTemp, "Current CPU Temperature.", nullptr, nullptr},
    {TreeItem::CpuVolt, "Current CPU Voltage", "Right Click To Change CPU Voltage.", nullptr},
    {TreeItem::MemVolt, "Current DRAM Voltage", "Right Click To Change DRAM Voltage", nullptr},
    {TreeItem::ChipsetVolt, "Current Chipset Voltage.", "Right Clock To Change This Voltage.",
     nullptr},
    {TreeItem::Fan, "Current CPU Fan Speed", "Right Clock To Control Fan Speed.", nullptr},
    {TreeItem::CpuClock, "CPU Current Frequency.", "Right Click to Change CPU Frequency.", nullptr},
    {TreeItem::VgaClock, "Current VGA Core Frequency.", "Right Click To Change It.",
     "Need Computer Restart."},
};

struct MenuRow {
    TreeItem item;
    int menu;
};

constexpr MenuRow kMenuRows[] = {
    {TreeItem::Logo, res::IDR_MENU_LOGO},
    {TreeItem::Lan, res::IDR_MENU_LAN},
    {TreeItem::HddCard, res::IDR_MENU_HDD_CARD},
    {TreeItem::CpuClock, res::IDR_MENU_CPU_CLOCK},
    {TreeItem::VgaClock, res::IDR_MENU_VGA_CLOCK},
    {TreeItem::Fan, res::IDR_MENU_FAN},
    {TreeItem::CpuVolt, res::IDR_MENU_CPU_VOLTAGE},
    {TreeItem::MemClock, res::IDR_MENU_MEM_CLOCK},
    {TreeItem::MemVolt, res::IDR_MENU_MEM_VOLTAGE},
    {TreeItem::ChipsetVolt, res::IDR_MENU_CHIPSET_VOLTAGE},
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
    const std::string_view name = ItemName(TreeItem::MemClock);
    const auto speed = MemoryClockText(byte);
    return speed ? StartupCaption(name, *speed) : std::string(name);
}

std::string OnOffCaption(const OnOffOption& option, const hw::CmosImage& image) {
    return ValueCaption(ItemName(option.item), OnOffText(IsOptionEnabled(option, image)), "]");
}

std::string CaptionAtStartup(TreeItem item, const hw::CmosImage& image) {
    switch (item) {
        case TreeItem::Logo:
            return OnOffCaption(kLogoOption, image);
        case TreeItem::MemClock:
            return MemoryClockCaption(image[hw::cmos::kMemoryClock]);
        case TreeItem::Lan:
            return StartupCaption(ItemName(item), OnOffText(IsOptionEnabled(kLanOption, image)));
        case TreeItem::HddCard:
            return OnOffCaption(kHddCardOption, image);
        case TreeItem::VgaClock:
            return ValueCaption(ItemName(item), DecimalText(VgaClockStartValue(image)), "MHz]");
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
        if (!BeginsWith(caption, ItemName(row.item))) {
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
        if (BeginsWith(caption, ItemName(row.item))) {
            return row.menu;
        }
    }
    return 0;
}

bool BeginsWith(std::string_view caption, std::string_view prefix) {
    return caption.starts_with(prefix);
}

std::string DecimalText(int value) {
    return std::to_string(value);
}

std::string ValueCaption(std::string_view name, std::string_view value, std::string_view closing) {
    std::string caption(name);
    caption += " - [";
    caption += value;
    caption += closing;
    return caption;
}

}  // namespace tarvo::settings
