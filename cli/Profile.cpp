#include "cli/Profile.h"

#include <fcntl.h>

#include <cstring>
#include <new>
#include <nlohmann/json.hpp>

#include "posix/RegularFile.h"
#include "sim/Excerpt.h"
#include "sim/JsonCheck.h"

namespace tarvo::cli {

namespace {

// How much of a key a message shows: every key of `set`, not a whole file in one key.
constexpr std::size_t kMaxKeyShown = 40;

ProfileArguments Refused(std::string error) {
    return {{}, std::move(error)};
}

}  // namespace

ProfileArguments ReadProfile(const std::string& path) {
    const std::string named = "profile " + sim::Excerpt(path, sim::kMaxPathShown);
    const posix::RegularFile file = posix::RegularFile::Open(path, O_RDONLY);
    if (file.Missing()) {
        return Refused(named + " does not exist");
    }
    if (!file.Ok()) {
        return Refused(named + " " + file.Problem());
    }
    const auto size = static_cast<std::uint64_t>(file.Info().st_size);
    const std::string tooLarge =
        " bytes, more than a profile may (" + std::to_string(kMaxProfileBytes) + " bytes)";
    if (size > kMaxProfileBytes) {
        return Refused(named + " holds " + std::to_string(size) + tooLarge);
    }
    try {
        std::string text;
        if (const int error = posix::ReadUpTo(file.Fd(), kMaxProfileBytes, text); error != 0) {
            return Refused(named + " cannot be read: " + std::strerror(error));
        }
        if (text.size() > kMaxProfileBytes) {
            return Refused(named + " grew while it was read to over" + tooLarge);
        }
        if (const std::optional<std::string> error = sim::CheckJsonText(text, true)) {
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
                return Refused(named + ": " + sim::Excerpt(key, kMaxKeyShown) +
                               ": the value must be a string or a whole number");
            }
        }
        return result;
    } catch (const std::bad_alloc&) {
        return Refused(named + " cannot be read: not enough memory");
    }
}

}  // namespace tarvo::cli
