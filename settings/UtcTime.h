// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>

namespace tarvo::settings {

enum class TimePrecision { kSeconds, kMilliseconds };

// The moment in UTC, ISO 8601: "2027-01-15T08:00:00Z", or "2027-01-15T08:00:00.250Z" to the
// millisecond (truncated, not rounded, so that a time never lands in the next second).
std::string UtcTime(std::chrono::system_clock::time_point when,
                    TimePrecision precision = TimePrecision::kSeconds);

}  // namespace tarvo::settings
