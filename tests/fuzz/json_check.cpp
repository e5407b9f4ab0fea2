// SPDX-License-Identifier: GPL-3.0-or-later
// The bounds check that every JSON file read from a user passes before a document is built (the
// state file, profiles, curve files, the fan record read back as root). The first byte chooses
// whether a key given twice is refused. Rules: a text the check passes is parsed by the library
// without an exception (the readers parse it unguarded); a text the library takes, within the
// value and depth bounds counted here on their own and without a key twice, passes; every
// complaint is one printable line.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "posix/JsonCheck.h"

namespace {

using nlohmann::json;
using tarvo::fuzz::Require;

struct Count {
    std::size_t values = 0;
    std::size_t depth = 0;
    bool repeatedKey = false;
};

// Values, deepest nesting and repeated keys of a text the library takes, from its parse events.
Count CountOf(std::string_view text) {
    Count count;
    std::vector<std::set<std::string>> keys;
    json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                keys.emplace_back();
                count.depth = std::max(count.depth, static_cast<std::size_t>(depth) + 1);
                ++count.values;
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                keys.pop_back();
                break;
            case json::parse_event_t::key:
                if (!keys.back().insert(parsed.get<std::string>()).second) {
                    count.repeatedKey = true;
                }
                break;
            case json::parse_event_t::value:
                ++count.values;
                break;
        }
        return true;
    };
    const json ignored = json::parse(text, callback);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool refuseDuplicateKeys = (data[0] & 1) != 0;
    const std::string_view text = tarvo::fuzz::Text(data + 1, size - 1);
    const auto problem = tarvo::posix::CheckJsonText(text, refuseDuplicateKeys);
    if (!problem) {
        bool parsed = true;
        try {
            const json document = json::parse(text);
        } catch (const json::exception&) {
            parsed = false;
        }
        Require(parsed, "a text the check passed makes the library throw");
        return 0;
    }
    Require(!problem->empty() && problem->size() <= 512 && tarvo::fuzz::PrintableLine(*problem),
            "the check's complaint is not one short printable line");
    // A NUL byte is refused on its own rule (the library may end the text there).
    if (text.find('\0') == std::string_view::npos && json::accept(text)) {
        const Count count = CountOf(text);
        const bool within = count.values <= tarvo::posix::kMaxJsonValues &&
                            count.depth <= tarvo::posix::kMaxJsonDepth &&
                            !(refuseDuplicateKeys && count.repeatedKey);
        Require(!within, "the check refused a text within its bounds");
    }
    return 0;
}
