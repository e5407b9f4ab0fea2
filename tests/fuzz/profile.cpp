// SPDX-License-Identifier: GPL-3.0-or-later
// The boot profile (/etc/tarvo/profile.json, tarvoctl apply): read from its file, then parsed as
// settings as `apply` does before anything is sent. Rules: a refusal of the file is one printable
// line; a file taken gives one "key=value" per key of its object, in its order; a key that holds
// "=" (which no setting has) is never taken as a setting; every argument is taken or refused.
#include <nlohmann/json.hpp>

#include "FuzzTarget.h"
#include "cli/Profile.h"
#include "settings/NamedSettings.h"

namespace {

using namespace tarvo;
using fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::Text(data, size);
    const cli::ProfileArguments profile = cli::ReadProfile(fuzz::InputFile(text));
    if (!profile.error.empty()) {
        Require(profile.keyValues.empty() && profile.error.size() <= 2048 &&
                    fuzz::PrintableLine(profile.error),
                "a refused profile is not one printable line");
        return 0;
    }
    const auto doc = nlohmann::ordered_json::parse(text);
    Require(doc.is_object() && doc.size() == profile.keyValues.size(),
            "a profile taken is not one argument per key");
    const settings::ParsedSettings parsed = settings::ParseSettings(profile.keyValues);
    Require(parsed.changes.size() + parsed.errors.size() == profile.keyValues.size(),
            "an argument was neither taken nor refused");
    std::size_t i = 0;
    for (const auto& [key, value] : doc.items()) {
        const std::string& argument = profile.keyValues[i++];
        Require(argument.starts_with(key + "="), "an argument out of the file's order");
        if (key.find('=') != std::string::npos) {
            Require(settings::ParseSettings({argument}).changes.empty(),
                    "a key holding \"=\" was taken as a setting");
        }
    }
    return 0;
}
