// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

#include "hw/PortIo.h"
#include "settings/Readings.h"
#include "settings/TreeModel.h"

namespace tarvo::settings {

using CaptionSink = std::function<void(TreeItem, const std::string&)>;

// The seven readings (kReadings), read in one go: every access of the tick goes to the backend
// as one sequence, so that a backend with a round trip per read pays it once. Values in the
// unit the window shows (degrees, RPM, MHz, mV), in tick order.
ReadoutValues ReadMonitor(hw::PortIo& io);

// The seven values captioned and handed to `setCaption` in tick order, as a tick shows them: also
// for values read elsewhere (the board service's readouts).
void ShowReadout(const ReadoutValues& values, const CaptionSink& setCaption);

// One tick of the hardware monitor: the seven readings read in one go, then each captioned and
// handed to `setCaption` in tick order. Returns the values shown, so that whoever keeps them
// needs no port access of its own.
ReadoutValues RunReadoutTick(hw::PortIo& io, const CaptionSink& setCaption);

}  // namespace tarvo::settings
