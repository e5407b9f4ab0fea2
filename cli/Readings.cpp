// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Readings.h"

namespace tarvo::cli {

std::string ReadingsText(const settings::ReadoutValues& values) {
    std::string text;
    for (std::size_t i = 0; i < settings::kReadingCount; ++i) {
        const settings::Reading& r = settings::kReadings[i];
        // The space goes before each reading but the first, so the line has none at its end.
        if (i > 0) {
            text += ' ';
        }
        text.append(r.shortName).append("=").append(std::to_string(values[i])).append(r.unit);
    }
    return text;
}

nlohmann::ordered_json ReadingsJson(const settings::ReadoutValues& values) {
    // Starting from object() makes an empty table print as {} instead of null. The ordered type
    // keeps the order of insertion; plain json would sort the keys.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < settings::kReadingCount; ++i) {
        json[std::string(settings::kReadings[i].key)] = values[i];
    }
    return json;
}

}  // namespace tarvo::cli
