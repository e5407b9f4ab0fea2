// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/OnOffOptions.h"

namespace tarvo::settings {

namespace {

// Reads and changes on/off options as bits of a CMOS image; reading and writing both ask
// SetMeansEnabled for the polarity, so what one stores the other reads back.
bool SetMeansEnabled(const OnOffOption& option) {
    return option.field.polarity == hw::CmosPolarity::kSetEnables;
}

}  // namespace

bool IsOptionEnabled(const OnOffOption& option, const hw::CmosImage& image) {
    const bool set = (image[option.field.address] & option.field.bits) != 0;
    // For an option stored as a "disabled" bit, a clear bit gives false == false, that is enabled.
    return set == SetMeansEnabled(option);
}

void SetOptionEnabled(const OnOffOption& option, bool enabled, hw::CmosImage& image) {
    std::uint8_t& byte = image[option.field.address];
    if (enabled == SetMeansEnabled(option)) {
        byte = static_cast<std::uint8_t>(byte | option.field.bits);
    } else {
        byte = static_cast<std::uint8_t>(byte & ~option.field.bits);
    }
}

std::string_view OnOffText(bool enabled) {
    return enabled ? "Enabled" : "Disabled";
}

}  // namespace tarvo::settings
