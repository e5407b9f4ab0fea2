// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/UtcTime.h"

#include <cstdio>
#include <ctime>

namespace tarvo::settings {

namespace {

// "2027-01-15T08:00:00", without the zone; nothing for a time gmtime cannot give.
std::string CalendarTime(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char text[64];
    if (gmtime_r(&t, &tm) == nullptr || tm.tm_year > 9999 - 1900 || tm.tm_year < -1900) {
        return {};
    }
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm));
}

}  // namespace

std::string UtcTime(std::chrono::system_clock::time_point when, TimePrecision precision) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(when);
    std::string text = CalendarTime(seconds.time_since_epoch().count());
    if (precision == TimePrecision::kMilliseconds) {
        char ms[8];
        std::snprintf(ms, sizeof ms, ".%03d",
                      static_cast<int>(duration_cast<milliseconds>(when - seconds).count()));
        text += ms;
    }
    return text + 'Z';
}

std::string UtcTime(std::int64_t seconds) {
    const std::string text = CalendarTime(seconds);
    if (text.empty()) {
        // Formatted whole rather than joined from strings: GCC 12 at -O3 takes the join for an
        // overlapping copy (-Wrestrict), and the release build stops there.
        char raw[24];
        std::snprintf(raw, sizeof raw, "@%lld", static_cast<long long>(seconds));
        return raw;
    }
    return text + 'Z';
}

}  // namespace tarvo::settings
