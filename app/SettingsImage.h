// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include "hw/CmosImage.h"
#include "settings/BiosStatus.h"

namespace tarvo::app {

// The BIOS settings as the board service's Settings gives them, made into an image of the
// window's own for the tree's captions and the start values of the number dialog: what the tree
// shows of it is what it would show of the chip's image. Nothing of it is ever written; the
// service keeps the chip's image and changes it by name.
hw::CmosImage ImageOfSettings(const std::vector<settings::BiosStatusRow>& rows);

}  // namespace tarvo::app
