#pragma once

#include <functional>
#include <string>

#include "hw/PortIo.h"
#include "settings/TreeModel.h"

namespace tarvo::settings {

using CaptionSink = std::function<void(TreeItem, const std::string&)>;

// One tick of the hardware monitor: the seven readings in order, each read, computed, captioned
// and handed to `setCaption` before the next is read.
void RunReadoutTick(hw::PortIo& io, const CaptionSink& setCaption);

}  // namespace tarvo::settings
