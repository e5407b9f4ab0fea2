// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/History.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::settings {
namespace {

// Sample n of a scripted run: every reading distinct and tied to n, so that order, loss and
// mix-ups between readings all show.
ReadoutValues ValuesOf(int n) {
    return {n, 1000 + n, 200 + n % 7, 1300 + n % 50, 1800 - n % 20, 1200, 12000 + n % 3};
}

ReadoutHistory HistoryOf(int samples, std::int64_t firstTime = 1000) {
    ReadoutHistory h;
    for (int n = 0; n < samples; ++n) {
        h.Add(firstTime + n, ValuesOf(n));
    }
    return h;
}

TEST(ReadoutHistory, KeepsTheLastTenMinutesOldestFirst) {
    struct Case {
        int added;
        std::size_t kept;
        int oldest;  // sample number at(0); meaningful when kept > 0
    };
    const Case cases[] = {{0, 0, 0},     {1, 1, 0},        {599, 599, 0},    {600, 600, 0},
                          {601, 600, 1}, {1200, 600, 600}, {1777, 600, 1177}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.added);
        const ReadoutHistory h = HistoryOf(c.added);
        ASSERT_EQ(h.size(), c.kept);
        EXPECT_EQ(h.empty(), c.kept == 0);
        for (std::size_t i = 0; i < h.size(); ++i) {
            const int n = c.oldest + static_cast<int>(i);
            ASSERT_EQ(h.at(i).time, 1000 + n) << "at " << i;
            ASSERT_EQ(h.at(i).values, ValuesOf(n)) << "at " << i;
        }
    }
}

TEST(ReadoutHistory, StatsOfAnEmptyHistoryAreZero) {
    const ReadingStats s = ReadoutHistory{}.Stats(0);
    EXPECT_EQ(s.current, 0);
    EXPECT_EQ(s.min, 0);
    EXPECT_EQ(s.max, 0);
    EXPECT_EQ(s.average, 0);
}

TEST(ReadoutHistory, StatsCoverExactlyTheSamplesKept) {
    // Reading 0 is the sample number: after a wrap the dropped samples must not count.
    struct Case {
        int added;
        int current, min, max;
        double average;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 0.0},
        {600, 599, 0, 599, 299.5},
        {601, 600, 1, 600, 300.5},
        {1000, 999, 400, 999, 699.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.added);
        const ReadingStats s = HistoryOf(c.added).Stats(0);
        EXPECT_EQ(s.current, c.current);
        EXPECT_EQ(s.min, c.min);
        EXPECT_EQ(s.max, c.max);
        EXPECT_DOUBLE_EQ(s.average, c.average);
    }
}

TEST(ReadoutHistory, ExtremesThatLeaveTheWindowAreForgotten) {
    ReadoutHistory h;
    ReadoutValues spike{};
    spike[1] = 9000;  // a fan spike, then a dip of the +12 V line, then steady values
    h.Add(0, spike);
    ReadoutValues dip{};
    dip[1] = 2000;
    dip[6] = 11000;
    h.Add(1, dip);
    ReadoutValues steady{};
    steady[1] = 3000;
    steady[6] = 12000;
    for (std::size_t i = 2; i < kHistoryLength; ++i) {
        h.Add(static_cast<std::int64_t>(i), steady);
    }
    EXPECT_EQ(h.Stats(1).max, 9000);
    EXPECT_EQ(h.Stats(6).min, 0);

    h.Add(600, steady);  // the spike leaves
    EXPECT_EQ(h.Stats(1).max, 3000);
    EXPECT_EQ(h.Stats(1).min, 2000);
    EXPECT_EQ(h.Stats(6).min, 11000);

    h.Add(601, steady);  // the dip leaves
    EXPECT_EQ(h.Stats(1).min, 3000);
    EXPECT_EQ(h.Stats(6).min, 12000);
    EXPECT_DOUBLE_EQ(h.Stats(6).average, 12000.0);
}

TEST(PlotAxis, SpansAtLeastTheMinimumAndEndsOnWholeSteps) {
    struct Case {
        int min, max, minSpan;
        PlotAxis axis;
    };
    const Case cases[] = {
        // A steady 1200 mV line sits in the middle of a 100 mV span, not on a hair-thin scale.
        {1200, 1200, 100, {1140, 1260, 20}},
        {1200, 1208, 100, {1140, 1260, 20}},
        // Wide data sets the span itself.
        {41, 52, 10, {40, 55, 5}},
        {897, 3308, 500, {500, 3500, 500}},
        {11985, 12038, 500, {11700, 12300, 100}},
        // Never below zero for readings that are not: a stopped fan.
        {0, 0, 500, {0, 500, 100}},
        {3, 5, 10, {0, 10, 2}},
        // A zero span still gives a plot some height.
        {7, 7, 0, {7, 8, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " span " << c.minSpan);
        const PlotAxis a = AxisFor(c.min, c.max, c.minSpan);
        EXPECT_EQ(a.low, c.axis.low);
        EXPECT_EQ(a.high, c.axis.high);
        EXPECT_EQ(a.step, c.axis.step);
        EXPECT_LE(a.low, c.min);
        EXPECT_GE(a.high, c.max);
        EXPECT_GE(a.high - a.low, c.minSpan);
    }
}

// What an undriven bus reads once the board is lost: the values that must never count.
const ReadoutValues kUndriven = {255, 661, 48, 2040, 4080, 2040, 13464};

// A history from a script: 'v' a tick with ValuesOf(its number), 'g' a gap.
ReadoutHistory Scripted(std::string_view script, std::int64_t firstTime = 1000) {
    ReadoutHistory h;
    int n = 0;
    for (char c : script) {
        if (c == 'g') {
            h.AddGap(firstTime + n);
        } else {
            h.Add(firstTime + n, ValuesOf(n));
        }
        ++n;
    }
    return h;
}

TEST(ReadoutHistory, GapsCountForNothingInTheStats) {
    struct Case {
        const char* script;
        std::size_t count;
        int current, min, max;
        double average;
    };
    // Reading 0 is the tick's number.
    const Case cases[] = {
        {"g", 0, 0, 0, 0, 0.0},     {"ggg", 0, 0, 0, 0, 0.0},  {"vvg", 2, 1, 0, 1, 0.5},
        {"vvggg", 2, 1, 0, 1, 0.5}, {"gvv", 2, 2, 1, 2, 1.5},  {"vgv", 2, 2, 0, 2, 1.0},
        {"ggvgg", 1, 2, 2, 2, 2.0}, {"vvvv", 4, 3, 0, 3, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const ReadoutHistory h = Scripted(c.script);
        const ReadingStats s = h.Stats(0);
        EXPECT_EQ(s.count, c.count);
        EXPECT_EQ(s.current, c.current);
        EXPECT_EQ(s.min, c.min);
        EXPECT_EQ(s.max, c.max);
        EXPECT_DOUBLE_EQ(s.average, c.average);
    }
}

TEST(ReadoutHistory, TheTrailingGapsSayWhenAccessWasLost) {
    struct Case {
        const char* script;
        bool endsInGap;
        std::int64_t since;  // meaningful when it ends in a gap
    };
    const Case cases[] = {{"", false, 0},       {"v", false, 0},     {"vg", true, 1001},
                          {"vggg", true, 1001}, {"gvg", true, 1002}, {"ggg", true, 1000},
                          {"vgv", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const ReadoutHistory h = Scripted(c.script);
        EXPECT_EQ(h.endsInGap(), c.endsInGap);
        if (c.endsInGap) {
            EXPECT_EQ(h.gapSince(), c.since);
        }
    }
}

TEST(ReadoutHistory, GapsLeaveTheRingLikeSamples) {
    // 600 gaps after a valid start push every reading out; new readings then count alone.
    ReadoutHistory h = Scripted("vv");
    for (int i = 0; i < 600; ++i) {
        h.AddGap(2000 + i);
    }
    EXPECT_EQ(h.size(), kHistoryLength);
    EXPECT_EQ(h.Stats(1).count, 0u);
    h.Add(3000, kUndriven);
    EXPECT_EQ(h.Stats(1).count, 1u);
    EXPECT_EQ(h.at(0).time, 2001);
    EXPECT_TRUE(h.at(0).gap);
}

TEST(HistoryCsv, AGapIsATimeWithEmptyValues) {
    ReadoutHistory h;
    h.Add(1'800'000'000, {45, 3308, 200, 1352, 1808, 1200, 12038});
    h.AddGap(1'800'000'001);
    h.Add(1'800'000'002, {46, 897, 200, 1352, 1808, 1200, 12038});
    const std::string csv = HistoryCsv(h);
    const std::size_t body = csv.find('\n') + 1;
    EXPECT_EQ(csv.substr(body),
              "2027-01-15T08:00:00Z,45,3308,200,1352,1808,1200,12038\n"
              "2027-01-15T08:00:01Z,,,,,,,\n"
              "2027-01-15T08:00:02Z,46,897,200,1352,1808,1200,12038\n");
}

TEST(HistoryCsv, HeaderThenOneLinePerSampleOldestFirst) {
    ReadoutHistory h;
    h.Add(1'800'000'000, {45, 3308, 200, 1352, 1808, 1200, 12038});
    h.Add(1'800'000'001, {46, 897, 200, 1352, 1808, 1200, 12038});
    EXPECT_EQ(HistoryCsv(h),
              "time,cpu_temperature_celsius,cpu_fan_rpm,cpu_clock_mhz,cpu_voltage_mv,"
              "memory_voltage_mv,chipset_voltage_mv,plus_12v_mv\n"
              "2027-01-15T08:00:00Z,45,3308,200,1352,1808,1200,12038\n"
              "2027-01-15T08:00:01Z,46,897,200,1352,1808,1200,12038\n");
}

TEST(HistoryCsv, AFullRingReadsBackValueForValue) {
    const ReadoutHistory h = HistoryOf(650);
    std::istringstream in(HistoryCsv(h));
    std::string line;
    std::getline(in, line);  // header
    std::size_t row = 0;
    while (std::getline(in, line)) {
        ASSERT_LT(row, h.size());
        std::vector<std::string> fields;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) {
            fields.push_back(cell);
        }
        ASSERT_EQ(fields.size(), 1 + kReadingCount) << line;
        for (std::size_t r = 0; r < kReadingCount; ++r) {
            EXPECT_EQ(std::stoi(fields[1 + r]), h.at(row).values[r]) << line;
        }
        ++row;
    }
    EXPECT_EQ(row, h.size());
}

}  // namespace
}  // namespace tarvo::settings
