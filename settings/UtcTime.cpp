// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/UtcTime.h"

#include <cstdio>
#include <ctime>

namespace tarvo::settings {

std::string UtcTime(std::chrono::system_clock::time_point when, TimePrecision precision) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto t = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    if (precision == TimePrecision::kMilliseconds) {
        const auto ms = duration_cast<milliseconds>(when - seconds).count();
        n += static_cast<std::size_t>(
            std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms)));
    }
    return std::string(text, n) + 'Z';
}

}  // namespace tarvo::settings
