// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Profile.h"

#include <new>
#include <nlohmann/json.hpp>

#include "posix/Excerpt.h"
#include "posix/JsonFile.h"

namespace tarvo::cli {

namespace {

// How much of a key a message shows: every key of `set`, not a whole file in one key.
constexpr std::size_t kMaxKeyShown = 40;

ProfileArguments Refused(std::string error) {
    return {{}, std::move(error)};
}

}  // namespace

ProfileArguments ReadProfile(const std::string& path, std::uint64_t maxBytes) {
    const std::string named = "profile " + posix::Excerpt(path, posix::kMaxPathShown);
    try {
        const posix::JsonFileText read = posix::ReadJsonFile(path, maxBytes, named, "a profile");
        if (!read.error.empty()) {
            return Refused(read.error);
        }
        const std::string& text = read.text;
        // Within the bounds just checked, and already known to parse.
        const auto doc = nlohmann::ordered_json::parse(text);
        if (!doc.is_object()) {
            return Refused(named + ": expected a JSON object of settings, e.g. {\"fan\": \"low\"}");
        }
        ProfileArguments result;
        for (const auto& [key, value] : doc.items()) {
            if (value.is_string()) {
                result.keyValues.push_back(key + "=" + value.get<std::string>());
            } else if (value.is_number_integer()) {
                // dump() spells the number as it stands, whatever its size.
                result.keyValues.push_back(key + "=" + value.dump());
            } else {
                return Refused(named + ": " + posix::Excerpt(key, kMaxKeyShown) +
                               ": the value must be a string or a whole number");
            }
        }
        return result;
    } catch (const std::bad_alloc&) {
        return Refused(named + " cannot be read: not enough memory");
    }
}

}  // namespace tarvo::cli
