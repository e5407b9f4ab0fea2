// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/UtcTime.h"

#include <gtest/gtest.h>

namespace tarvo::settings {
namespace {

TEST(UtcTime, IsoEightSixOhOneInUtcToTheSecondOrMillisecond) {
    using std::chrono::milliseconds;
    struct Case {
        long long msSinceEpoch;
        TimePrecision precision;
        const char* text;
    };
    const Case cases[] = {
        {0, TimePrecision::kSeconds, "1970-01-01T00:00:00Z"},
        {1'800'000'000'000, TimePrecision::kSeconds, "2027-01-15T08:00:00Z"},
        {1'800'000'000'999, TimePrecision::kSeconds, "2027-01-15T08:00:00Z"},
        {1'800'000'000'000, TimePrecision::kMilliseconds, "2027-01-15T08:00:00.000Z"},
        {1'800'000'000'250, TimePrecision::kMilliseconds, "2027-01-15T08:00:00.250Z"},
        {1'800'000'000'999, TimePrecision::kMilliseconds, "2027-01-15T08:00:00.999Z"},
        // Leap day, and the end of a year.
        {1'709'208'000'007, TimePrecision::kMilliseconds, "2024-02-29T12:00:00.007Z"},
        {1'704'067'199'000, TimePrecision::kSeconds, "2023-12-31T23:59:59Z"},
        // Before the epoch the second is the one the moment falls in, not the next.
        {-1, TimePrecision::kMilliseconds, "1969-12-31T23:59:59.999Z"},
        {-1, TimePrecision::kSeconds, "1969-12-31T23:59:59Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::chrono::system_clock::time_point when{milliseconds(c.msSinceEpoch)};
        EXPECT_EQ(UtcTime(when, c.precision), c.text);
    }
}

// Whole seconds as the service dates its samples: any value, also one that a time_point's
// nanoseconds cannot hold (a service's reply may carry it).
TEST(UtcTime, AnyWholeSecondsWithoutOverflow) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1'800'000'000, "2027-01-15T08:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {253'402'300'799, "9999-12-31T23:59:59Z"},
        // Beyond the calendar's four digits, and beyond nanoseconds in 64 bits.
        {253'402'300'800, "@253402300800"},
        {9'223'372'036'854'775'807, "@9223372036854775807"},
        {-9'223'372'036'854'775'807 - 1, "@-9223372036854775808"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UtcTime(c.seconds), c.text) << c.seconds;
    }
}

}  // namespace
}  // namespace tarvo::settings
