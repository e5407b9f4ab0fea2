// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "hw/CmosImage.h"

namespace tarvo::settings {

// Every item of the settings tree; kTree in TreeModel.cpp gives each its place and name.
enum class TreeItem {
    kTitle,
    kFirstGroup,  // "BIOS Features", parent of the logo item
    kLogo,
    kChipsetGroup,
    kMemClock,
    kPeripheralGroup,
    kLan,
    kHddCard,
    kMonitorGroup,
    kCpuTemp,
    kFan,
    kCpuVolt,
    kMemVolt,
    kChipsetVolt,
    kV12,
    kOverClockGroup,
    kCpuClock,
    kVgaClock,
};
inline constexpr std::size_t kTreeItemCount = static_cast<std::size_t>(TreeItem::kVgaClock) + 1;

struct TreeNode {
    TreeItem item;
    bool root;        // inserted at the root, else as last child of `parent`
    TreeItem parent;  // meaningful only when !root
    std::string caption;
};

// The tree in insertion order, with the start-up captions formed from the CMOS image.
std::vector<TreeNode> BuildSettingsTree(const hw::CmosImage& image);

struct HelpLines {
    std::string line1;
    std::string line2;
    std::string line3;
};

// The item's name: its caption at start-up for the title, the groups and the readings, and the
// beginning that every caption of the item keeps, so that help lines and menus find it.
std::string_view ItemName(TreeItem item);

// Help lines for a caption, chosen by the prefix it begins with; three empty lines when none.
HelpLines HelpLinesFor(std::string_view caption);

// Popup menu resource for a caption, chosen by the prefix it begins with; 0 when none.
int PopupMenuFor(std::string_view caption);

// name + " - [" + value + closing, the form of every caption written after start-up.
std::string ValueCaption(std::string_view name, std::string_view value, std::string_view closing);

}  // namespace tarvo::settings
