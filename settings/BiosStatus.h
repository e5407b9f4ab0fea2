// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hw/CmosImage.h"

namespace tarvo::settings {

// A BIOS setting as `tarvoctl status` and the board service show it: text for people, and a
// value in the words of `set` (a lower-case name, or a number of MHz).
struct BiosStatusRow {
    std::string label;  // "Memory clock"
    std::string key;    // "memory_clock": the JSON member and the service's Settings key
    std::string text;   // "DDR667"
    std::variant<std::string, int> value;  // "ddr667", or 425 for the clocks
    std::string unit;                      // "MHz", or empty
};

// The BIOS settings kept in `image`, in the order status prints them.
std::vector<BiosStatusRow> BiosStatus(const hw::CmosImage& image);

}  // namespace tarvo::settings
