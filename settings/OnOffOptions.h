// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string_view>

#include "hw/CmosImage.h"
#include "res/Ids.h"
#include "settings/TreeModel.h"

namespace tarvo::settings {

// A BIOS option that is either on or off: one bit of one CMOS byte (its row of the CMOS layout,
// which says whether the firmware stores it as an "enabled" or a "disabled" bit).
struct OnOffOption {
    TreeItem item;
    hw::CmosField field;
    std::string_view key;  // on the command line, KEY=enabled or KEY=disabled
    int enableCommand;     // the menu's commands
    int disableCommand;
};

inline constexpr OnOffOption kLogoOption{TreeItem::kLogo, hw::cmos::kLogo, "logo",
                                         res::ID_LOGO_ENABLE, res::ID_LOGO_DISABLE};
inline constexpr OnOffOption kLanOption{TreeItem::kLan, hw::cmos::kLan, "lan", res::ID_LAN_ENABLED,
                                        res::ID_LAN_DISABLED};
inline constexpr OnOffOption kHddCardOption{TreeItem::kHddCard, hw::cmos::kHddCard, "hdd-card",
                                            res::ID_HDD_CARD_ENABLE, res::ID_HDD_CARD_DISABLE};

// Every on/off option; a new one is a row here (with its tree item, help lines and menu).
inline constexpr const OnOffOption* kOnOffOptions[] = {&kLogoOption, &kLanOption, &kHddCardOption};

bool IsOptionEnabled(const OnOffOption& option, const hw::CmosImage& image);

// Changes only the option's own bit.
void SetOptionEnabled(const OnOffOption& option, bool enabled, hw::CmosImage& image);

// "Enabled" or "Disabled", the value part of an on/off caption; on the command line in lower case.
std::string_view OnOffText(bool enabled);

}  // namespace tarvo::settings
