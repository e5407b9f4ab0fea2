#include "settings/OnOffOptions.h"

namespace tarvo::settings {

bool IsOptionEnabled(const OnOffOption& option, const hw::CmosImage& image) {
    const bool set = (image[option.address] & option.bit) != 0;
    return set == option.setMeansEnabled;
}

void SetOptionEnabled(const OnOffOption& option, bool enabled, hw::CmosImage& image) {
    std::uint8_t& byte = image[option.address];
    if (enabled == option.setMeansEnabled) {
        byte = static_cast<std::uint8_t>(byte | option.bit);
    } else {
        byte = static_cast<std::uint8_t>(byte & ~option.bit);
    }
}

std::string_view OnOffText(bool enabled) {
    return enabled ? "Enabled" : "Disabled";
}

}  // namespace tarvo::settings
