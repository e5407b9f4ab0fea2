#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "hw/PortIo.h"
#include "settings/TreeModel.h"

namespace tarvo::settings {

using CaptionSink = std::function<void(TreeItem, const std::string&)>;
using ReadingSink = std::function<void(TreeItem, int value)>;

inline constexpr std::size_t kReadingCount = 7;

// The readings in the order a tick performs them.
inline constexpr std::array<TreeItem, kReadingCount> kReadoutOrder = {
    TreeItem::CpuTemp, TreeItem::Fan,         TreeItem::CpuClock, TreeItem::CpuVolt,
    TreeItem::MemVolt, TreeItem::ChipsetVolt, TreeItem::V12,
};

// The values one tick showed, in tick order.
using ReadoutValues = std::array<int, kReadingCount>;

// The seven readings of the hardware monitor in tick order, each read, computed in the unit the
// window shows (degrees, rpm, MHz, mV) and handed to `take` before the next is read.
void ReadMonitor(hw::PortIo& io, const ReadingSink& take);

// One tick of the hardware monitor: the seven readings in order, each read, computed, captioned
// and handed to `setCaption` before the next is read. Returns the values shown, so that whoever
// keeps them needs no port access of its own.
ReadoutValues RunReadoutTick(hw::PortIo& io, const CaptionSink& setCaption);

}  // namespace tarvo::settings
