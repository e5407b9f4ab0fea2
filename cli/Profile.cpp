// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Profile.h"

#include <cstring>
#include <new>
#include <nlohmann/json.hpp>

#include "posix/Excerpt.h"
#include "posix/JsonCheck.h"
#include "posix/RegularFile.h"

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
        const posix::FileRead read = posix::ReadRegularFile(path, maxBytes);
        switch (read.result) {
            case posix::FileRead::Result::kMissing:
                return Refused(named + " does not exist");
            case posix::FileRead::Result::kRefused:
                return Refused(named + " " + read.problem);
            case posix::FileRead::Result::kTooLarge:
                return Refused(named + " holds " + std::to_string(read.size) +
                               " bytes, more than a profile may (" + std::to_string(maxBytes) +
                               " bytes)");
            case posix::FileRead::Result::kGrew:
                return Refused(named + " grew past the " + std::to_string(maxBytes) +
                               " bytes a profile may hold while it was read");
            case posix::FileRead::Result::kReadFailed:
                return Refused(named + " cannot be read: " + std::strerror(read.error));
            case posix::FileRead::Result::kRead:
                break;
        }
        const std::string& text = read.text;
        if (const std::optional<std::string> error = posix::CheckJsonText(text, true)) {
            return Refused(named + " " + *error);
        }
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
