#pragma once

#include <functional>
#include <string>

#include "hw/PortIo.h"
#include "settings/TreeModel.h"

namespace tarvo::settings {

using CaptionSink = std::function<void(TreeItem, const std::string&)>;
using ReadingSink = std::function<void(TreeItem, int value)>;

// The seven readings of the hardware monitor in tick order, each read, computed in the unit the
// window shows (degrees, rpm, MHz, mV) and handed to `take` before the next is read.
void ReadMonitor(hw::PortIo& io, const ReadingSink& take);

// One tick of the hardware monitor: the seven readings in order, each read, computed, captioned
// and handed to `setCaption` before the next is read.
void RunReadoutTick(hw::PortIo& io, const CaptionSink& setCaption);

}  // namespace tarvo::settings
