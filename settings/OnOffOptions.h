#pragma once

#include <cstdint>
#include <string_view>

#include "hw/CmosImage.h"
#include "settings/TreeModel.h"

namespace tarvo::settings {

// A BIOS option that is either on or off: one bit of one CMOS byte. The firmware stores some of
// them as "enabled" bits and others as "disabled" bits.
struct OnOffOption {
    TreeItem item;
    int address;
    std::uint8_t bit;
    bool setMeansEnabled;
};

inline constexpr OnOffOption kLogoOption{TreeItem::Logo, hw::cmos::kLogo, 0x40, true};
inline constexpr OnOffOption kLanOption{TreeItem::Lan, hw::cmos::kLan, 0x04, false};
inline constexpr OnOffOption kHddCardOption{TreeItem::HddCard, hw::cmos::kHddCard, 0x02, false};

bool IsOptionEnabled(const OnOffOption& option, const hw::CmosImage& image);

// Changes only the option's own bit.
void SetOptionEnabled(const OnOffOption& option, bool enabled, hw::CmosImage& image);

// "Enabled" or "Disabled", the value part of an on/off caption.
std::string_view OnOffText(bool enabled);

}  // namespace tarvo::settings
