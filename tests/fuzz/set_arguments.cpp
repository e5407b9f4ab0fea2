// SPDX-License-Identifier: GPL-3.0-or-later
// The service's Set: its (key, value) pairs, one "key=value" line each, within the bounds the bus
// object checks before anything else (entries, lengths, no "=" in a key). Rules: every argument is
// taken or refused, each refusal one printable line; a taken change's own spelling parses back to
// the same change; and applied by the service's core on a simulated board, a change that wrote
// the CMOS chip or the CPU clock needed the BIOS action and one that moved a voltage or the fan the
// live action, judged on what reached the chips.
#include <algorithm>
#include <string>
#include <vector>

#include "FuzzBoard.h"
#include "FuzzTarget.h"
#include "service/Api.h"
#include "service/BoardCore.h"
#include "service/bus/Actions.h"
#include "settings/NamedSettings.h"

namespace {

using namespace tarvo;
using fuzz::Require;

// The lines as the bus object would hand them on; nullopt for what it refuses before parsing.
std::optional<std::vector<std::string>> Arguments(std::string_view text) {
    std::vector<std::string> keyValues;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t equals = std::min(line.find('='), line.size());
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(std::min(equals + 1, line.size()));
        if (keyValues.size() == service::api::kMaxSetEntries ||
            key.size() > service::api::kMaxTextLength ||
            value.size() > service::api::kMaxTextLength || key.find('\0') != key.npos ||
            value.find('\0') != value.npos) {
            return std::nullopt;
        }
        keyValues.push_back(std::string(key) + "=" + std::string(value));
    }
    return keyValues;
}

bool Needs(const std::vector<service::bus::Action>& actions, const char* id) {
    return std::ranges::any_of(actions,
                               [&](const auto& a) { return std::string_view(a.id) == id; });
}

// Applies the changes through the service's core and checks the actions against what changed.
void Apply(const std::vector<std::string>& keyValues,
           const std::vector<settings::SettingChange>& changes) {
    const auto board = fuzz::MemoryBoard();
    service::BoardCore core(*board, {}, [] { return std::int64_t{1'700'000'000}; });
    Require(core.Start().granted, "the simulated board refused access");
    const sim::BoardState before = board->State();
    const service::SetResult result = core.Set(keyValues);
    Require(result.errors.empty(), "the core refused what the parser took");
    const sim::BoardState after = board->State();

    // CMOS beyond the clock's own bytes (which the real-time clock moves by itself).
    const bool cmos =
        !std::equal(before.cmos.begin() + 0x0E, before.cmos.end(), after.cmos.begin() + 0x0E);
    const bool clock = before.clockWord != after.clockWord;
    const bool live = before.superIo.devices != after.superIo.devices ||
                      before.monitor.banks != after.monitor.banks;
    const auto actions = service::bus::ActionsOf("Set", changes);
    Require(!(cmos || clock) || Needs(actions, service::api::kActionSetBios),
            "a change reached CMOS or the CPU clock without the BIOS action");
    Require(!live || Needs(actions, service::api::kActionSetLive),
            "a change reached a voltage or the fan without the live action");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto keyValues = Arguments(fuzz::Text(data, size));
    if (!keyValues) {
        return 0;
    }
    const settings::ParsedSettings parsed = settings::ParseSettings(*keyValues);
    Require(parsed.changes.size() + parsed.errors.size() == keyValues->size(),
            "an argument was neither taken nor refused");
    for (const settings::SettingError& e : parsed.errors) {
        Require(!e.reason.empty() && e.reason.size() <= 200 && fuzz::PrintableLine(e.reason),
                "a refusal is not one short printable line");
    }
    for (const settings::SettingChange& c : parsed.changes) {
        const settings::ParsedSettings again = settings::ParseSettings({c.text});
        Require(again.errors.empty() && again.changes.size() == 1 &&
                    again.changes[0].text == c.text && again.changes[0].kind == c.kind &&
                    again.changes[0].command == c.command && again.changes[0].number == c.number,
                "a change's own spelling does not parse back to it");
    }
    if (parsed.errors.empty() && !parsed.changes.empty()) {
        Apply(*keyValues, parsed.changes);
    }
    return 0;
}
