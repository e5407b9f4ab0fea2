// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>
#include <vector>

#include "settings/NamedSettings.h"

namespace tarvo::service::bus {

// A polkit action of the service: its id and what it allows, in a board owner's words.
struct Action {
    const char* id;
    const char* allows;  // "change BIOS settings": completes "not authorised to ..."
};

// The actions a call of `member` (a method or property of the interface) needs. A Set needs
// the actions of the keys it carries (`changes`: the call's settings, parsed). A member the
// table does not name needs an action that no one is granted: a new member is closed until
// it is given its row.
std::vector<Action> ActionsOf(std::string_view member,
                              const std::vector<settings::SettingChange>& changes = {});

}  // namespace tarvo::service::bus
