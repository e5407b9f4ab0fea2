// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tarvo::settings {

enum class TimePrecision { kSeconds, kMilliseconds };

// The moment in UTC, ISO 8601: "2027-01-15T08:00:00Z", or "2027-01-15T08:00:00.250Z" to the
// millisecond (truncated, not rounded, so that a time never lands in the next second).
std::string UtcTime(std::chrono::system_clock::time_point when,
                    TimePrecision precision = TimePrecision::kSeconds);

// The same for whole seconds since the Unix epoch, as the board service dates a sample or a
// failsafe: any value, also one a time_point cannot hold (its nanoseconds would overflow). A time
// beyond the calendar's years is given as "@SECONDS", as date(1) takes it.
std::string UtcTime(std::int64_t seconds);

}  // namespace tarvo::settings
