// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/bus/Actions.h"

#include <algorithm>

#include "service/Api.h"

namespace tarvo::service::bus {

namespace {

constexpr Action kRead{api::kActionRead, "read the board's readings and settings"};
constexpr Action kSetLive{api::kActionSetLive, "change voltages or the fan speed"};
constexpr Action kSetBios{api::kActionSetBios,
                          "change BIOS settings or the CPU clock, kept in CMOS memory"};
constexpr Action kReadCmos{api::kActionReadCmos, "read the whole CMOS memory"};
constexpr Action kFanControl{api::kActionFanControl,
                             "put the fan under automatic control or hand it back"};
// For a member without a row: an id no policy file grants.
constexpr Action kNone{"io.github.tarvo.Tarvo.none", "call this member"};

// Set's actions come from its keys: the kind of each setting, from the settings table.
constexpr const Action* kBySettingKind = nullptr;

struct MemberAction {
    std::string_view member;
    const Action* action;
};

// Every method and property of the interface and the action it needs. AttachSimBoard reaches
// no chip, but it is the simulated board's first call: reading is the least it asks for.
constexpr MemberAction kMemberActions[] = {
    {"Readings", &kRead},       {"Settings", &kRead},        {"PortAccess", &kRead},
    {"AttachSimBoard", &kRead}, {"Watch", &kRead},           {"Unwatch", &kRead},
    {"Set", kBySettingKind},    {"ReadCmos", &kReadCmos},    {"VerifyCmos", &kRead},
    {"History", &kRead},        {"FanControl", &kRead},      {"SetFanCurve", &kFanControl},
    {"FanOff", &kFanControl},   {"FanResume", &kFanControl},
};

// What lasts past a restart needs the BIOS action: every change that writes CMOS, a CPU clock's
// too (it acts at once and keeps its record there, as the window's does). Only what is gone at
// the next start is live.
const Action& ActionOfKind(settings::SettingKind kind) {
    return settings::WritesCmos(kind) ? kSetBios : kSetLive;
}

}  // namespace

std::vector<Action> ActionsOf(std::string_view member,
                              const std::vector<settings::SettingChange>& changes) {
    const auto row = std::find_if(std::begin(kMemberActions), std::end(kMemberActions),
                                  [&](const MemberAction& m) { return m.member == member; });
    if (row == std::end(kMemberActions)) {
        return {kNone};
    }
    if (row->action != kBySettingKind) {
        return {*row->action};
    }
    std::vector<Action> actions;
    for (const settings::SettingChange& change : changes) {
        const Action& action = ActionOfKind(change.kind);
        if (std::none_of(actions.begin(), actions.end(),
                         [&](const Action& a) { return a.id == action.id; })) {
            actions.push_back(action);
        }
    }
    if (actions.empty()) {
        actions.push_back(kRead);  // an empty Set changes nothing, but is still a call
    }
    return actions;
}

}  // namespace tarvo::service::bus
