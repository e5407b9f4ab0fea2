// SPDX-License-Identifier: GPL-3.0-or-later
// Automatic fan control's logic: temperature sequences and the duty each step chooses, and the
// curve file's rules. The expected duties are worked out by hand from the curve's points.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "service/fan/FanConfig.h"
#include "service/fan/FanController.h"
#include "tests/support/TestFiles.h"

namespace tarvo::service::fan::test {
namespace {

using ::testing::HasSubstr;

constexpr int kFail = -1000;  // a read that failed

struct Reading {
    int celsius;
    int rpm = 2000;
    std::optional<int> held =
        std::nullopt;  // a person's duty on the chip instead of the controller's choice
};

struct SequenceCase {
    const char* name;
    const char* curve;                   // the curve file's text
    std::vector<Reading> readings;       // one a second
    std::vector<int> duties;             // chosen at each step
    std::vector<const char*> failsafes;  // at each step; "" for none
};

// 40 °C and below: low (0); 60 °C: middle (128); 80 °C and above: full (255). No smoothing,
// no hysteresis, no hold unless a case adds them.
#define POINTS "\"points\": [[40, \"low\"], [60, \"middle\"], [80, \"full\"]]"
#define PLAIN POINTS ", \"smoothing\": 1, \"hysteresis\": 0, \"hold_seconds\": 0, \"critical\": 100"

const SequenceCase kSequences[] = {
    // Linear between points, flat beyond them: 50 is half way from 0 to 128; 70 half way from
    // 128 to 255 (191.5, rounded away from zero).
    {"curve",
     "{" PLAIN "}",
     {{30}, {40}, {50}, {60}, {70}, {80}, {90}},
     {0, 0, 64, 128, 192, 255, 255},
     {"", "", "", "", "", "", ""}},
    // Down by 5 degrees of hysteresis: at 55 the curve at 60 (128) still holds; at 50 the curve at
    // 55 (96); at 44 the curve at 49 (57.6 -> 58). Up again at once.
    {"hysteresis",
     "{" POINTS ", \"smoothing\": 1, \"hysteresis\": 5, \"hold_seconds\": 0}",
     {{60}, {55}, {50}, {50}, {44}, {60}},
     {128, 128, 96, 96, 58, 128},
     {"", "", "", "", "", ""}},
    // A duty holds 10 s before it steps down: 60 at second 0, 50 from second 1; down at 10.
    {"hold",
     "{" POINTS ", \"smoothing\": 1, \"hysteresis\": 0, \"hold_seconds\": 10}",
     {{60}, {50}, {50}, {50}, {50}, {50}, {50}, {50}, {50}, {50}, {50}},
     {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 64},
     {"", "", "", "", "", "", "", "", "", "", ""}},
    // The mean of the last three: 40, 40, 40 -> 0; (40+40+58)/3 = 46 -> 38.4; (40+58+58)/3 = 52
    // -> 76.8; 58 -> 115.2.
    {"smoothing",
     "{" POINTS ", \"smoothing\": 3, \"hysteresis\": 0, \"hold_seconds\": 0}",
     {{40}, {40}, {40}, {58}, {58}, {58}},
     {0, 0, 0, 38, 77, 115},
     {"", "", "", "", "", ""}},
    // Critical at 85 (a point at 100 so that the curve alone is below full): full from one
    // reading at 85 until 80 (85 - 5); at 79 the curve again: 128 + 127 * 19/40 = 188.3.
    {"critical",
     "{\"points\": [[40, \"low\"], [60, \"middle\"], [100, \"full\"]], \"smoothing\": 1, "
     "\"hysteresis\": 0, \"hold_seconds\": 0, \"critical\": 85, \"critical_margin\": 5}",
     {{70}, {85}, {82}, {81}, {79}},
     {160, 255, 255, 255, 188},
     {"", "critical", "critical", "critical", ""}},
    // The critical rule does not wait for the smoothing: one reading at 85 is enough.
    {"critical before smoothing",
     "{" POINTS ", \"smoothing\": 10, \"critical\": 85}",
     {{70}, {70}, {85}},
     {192, 192, 255},
     {"", "", "critical"}},
    // 255 °C: the sensor's bus is undriven; full at once, the curve again on the next reading.
    {"undriven", "{" PLAIN "}", {{50}, {255}, {50}}, {64, 255, 64}, {"", "undriven", ""}},
    // Up 25 degrees in one second: refused, full. Back at 50 one second later: the curve. A
    // reading that stays up is a real rise: two seconds allow 40 degrees.
    {"jump",
     "{" PLAIN "}",
     {{50}, {75}, {50}, {75}, {75}},
     {64, 255, 64, 255, 223},
     {"", "jump", "", "jump", ""}},
    // Before any plausible reading there is no curve to follow: full.
    {"first reading failed", "{" PLAIN "}", {{kFail}, {50}}, {255, 64}, {"read-failed", ""}},
    {"read failed", "{" PLAIN "}", {{50}, {kFail}, {50}}, {64, 255, 64}, {"", "read-failed", ""}},
    // The duty 128 is above the floor (64): no count one second later is a stall, full until the
    // fan counts again. The duty 32 (45 °C) is below the floor: a standing fan is expected.
    {"stall",
     "{" PLAIN ", \"stall_duty\": 64}",
     {{60}, {60, 0}, {60, 0}, {60, 1500}, {45, 1500}, {45, 0}, {45, 0}},
     {128, 255, 255, 128, 32, 32, 32},
     {"", "stall", "stall", "", "", "", ""}},
    // A counter at its end (255: too slow to count) reads 661 RPM: no turns either.
    {"stall at the counter's end",
     "{" PLAIN ", \"stall_duty\": 64}",
     {{60}, {60, 661}, {60, 662}},
     {128, 255, 128},
     {"", "stall", ""}},
    // A new duty has not had a second to turn the fan yet: no stall on the step that set it.
    {"no stall at once",
     "{" PLAIN ", \"stall_duty\": 64}",
     {{45, 0}, {60, 0}, {60, 0}},
     {32, 128, 255},
     {"", "", "stall"}},
    // Judged on the duty on the chip: a person's high speed (224) that counts nothing is a stall
    // where the curve would be below the floor; a person's low speed (0) that counts nothing is
    // none where the curve would be above it.
    {"stall at a person's duty",
     "{" PLAIN ", \"stall_duty\": 64}",
     {{45, 2000, 224}, {45, 0, 224}, {45, 2000, 224}},
     {32, 255, 32},
     {"", "stall", ""}},
    {"no stall at a person's low duty",
     "{" PLAIN ", \"stall_duty\": 64}",
     {{60, 0, 0}, {60, 0, 0}},
     {128, 128},
     {"", ""}},
};

TEST(FanController, TemperatureSequencesGiveTheseDuties) {
    for (const SequenceCase& c : kSequences) {
        SCOPED_TRACE(c.name);
        const ParsedFanConfig parsed = ParseFanConfig(c.curve);
        ASSERT_TRUE(parsed.config) << parsed.error;
        FanController controller(*parsed.config);
        ASSERT_EQ(c.readings.size(), c.duties.size());
        ASSERT_EQ(c.readings.size(), c.failsafes.size());
        std::vector<int> duties;
        std::vector<std::string> failsafes;
        std::optional<int> onChip;  // the duty on the chip, and since when
        std::int64_t onChipSince = 0;
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            FanSample sample;
            sample.second = static_cast<std::int64_t>(i);
            if (c.readings[i].celsius != kFail) {
                sample.celsius = c.readings[i].celsius;
            } else {
                sample.readFailure = "no port access";
            }
            sample.rpm = c.readings[i].rpm;
            // The chip holds what the last step chose, written then, or a person's duty held
            // there since the second before.
            if (c.readings[i].held && onChip != c.readings[i].held) {
                onChip = c.readings[i].held;
                onChipSince = sample.second - 1;
            }
            sample.duty = onChip;
            sample.dutySince = onChipSince;
            const FanDecision d = controller.Step(sample);
            if (!c.readings[i].held && onChip != d.duty) {
                onChip = d.duty;
                onChipSince = sample.second;
            }
            duties.push_back(d.duty);
            failsafes.push_back(FailsafeName(d.failsafe));
            EXPECT_EQ(d.reason.empty(), d.failsafe == Failsafe::kNone) << "step " << i;
        }
        EXPECT_EQ(duties, c.duties);
        EXPECT_EQ(failsafes, std::vector<std::string>(c.failsafes.begin(), c.failsafes.end()));
    }
}

TEST(FanController, ReasonsSayWhatWasRead) {
    FanController controller(*ParseFanConfig("{" PLAIN "}").config);
    controller.Step({0, 50, 2000, {}});
    EXPECT_THAT(controller.Step({1, 255, 2000, {}}).reason, HasSubstr("reads 255 °C"));
    EXPECT_THAT(controller.Step({2, 95, 2000, {}}).reason, HasSubstr("from 50 to 95 °C in 2 s"));
    EXPECT_THAT(controller.Step({3, std::nullopt, 2000, "lost"}).reason,
                HasSubstr("could not be read: lost"));
}

struct ConfigCase {
    const char* text;
    const char* error;  // a part of the refusal; nullptr: accepted
};

TEST(FanConfig, CurvesAreCheckedWhole) {
    const ConfigCase cases[] = {
        {"{\"points\": [[40, 0], [70, 255]]}", nullptr},
        {"{\"points\": [[40, \"LOW\"], [70, \"Full\"]], \"critical\": 90}", nullptr},
        {"{\"points\": [[40, 0], [70, 255]], \"hysteresis\": 2.0}", nullptr},
        {"{\"points\": [[40, 0]]}", "at least two points"},
        {"{\"points\": []}", "at least two points"},
        {"{\"points\": [[50, 0], [50, 255]]}", "point 2: temperatures must rise"},
        {"{\"points\": [[60, 0], [50, 255]]}", "point 2: temperatures must rise"},
        {"{\"points\": [[40, 200], [70, 100]]}", "point 2: the duty must not fall"},
        {"{\"points\": [[40, 0], [70, 256]]}", "point 2: the duty must be a whole number 0 to 255"},
        {"{\"points\": [[40, -1], [70, 255]]}", "point 1: the duty"},
        {"{\"points\": [[40, 0.5], [70, 255]]}", "point 1: the duty"},
        {"{\"points\": [[40, \"fast\"], [70, 255]]}", "full|high|middle|low"},
        {"{\"points\": [[40, 0], [126, 255]]}", "point 2: the temperature"},
        {"{\"points\": [[\"40\", 0], [70, 255]]}", "point 1: the temperature"},
        {"{\"points\": [[40, 0, 1], [70, 255]]}", "point 1: expected [celsius, duty]"},
        {"{\"points\": {\"40\": 0}}", "must be a list"},
        {"{\"hysteresis\": 3}", "\"points\" is missing"},
        {"{\"points\": [[40, 0], [70, 255]], \"smoothing\": 0}", "smoothing: must be"},
        {"{\"points\": [[40, 0], [70, 255]], \"smoothing\": 11}", "smoothing: must be"},
        {"{\"points\": [[40, 0], [70, 255]], \"critical\": true}", "critical: must be"},
        {"{\"points\": [[40, 0], [70, 255]], \"speed\": 3}", "speed: unknown key"},
        {"{\"points\": [[40, 0], [70, 255]], \"points\": [[40, 0], [70, 255]]}", "points"},
        {"[[40, 0], [70, 255]]", "expected a JSON object"},
        {"{\"points\": [[40, 0], [70, 255]]", ""},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedFanConfig parsed = ParseFanConfig(c.text);
        if (c.error == nullptr) {
            EXPECT_TRUE(parsed.config) << parsed.error;
        } else {
            EXPECT_FALSE(parsed.config);
            EXPECT_THAT(parsed.error, HasSubstr(c.error));
            EXPECT_FALSE(parsed.error.empty());
        }
    }
}

TEST(FanConfig, PresetNamesAreTheFanSpeedsOfSet) {
    const ParsedFanConfig parsed = ParseFanConfig(
        "{\"points\": [[30, \"low\"], [40, \"middle\"], [50, \"high\"], [60, \"full\"]]}");
    ASSERT_TRUE(parsed.config);
    EXPECT_EQ(parsed.config->points,
              (std::vector<CurvePoint>{{30, 0x00}, {40, 0x80}, {50, 0xE0}, {60, 0xFF}}));
}

TEST(FanConfig, WrittenBackItReadsTheSame) {
    const ParsedFanConfig parsed = ParseFanConfig(
        "{\"points\": [[30, 10], [60, 200]], \"hysteresis\": 4, \"hold_seconds\": 7, "
        "\"smoothing\": 2, \"critical\": 77, \"critical_margin\": 6, \"stall_duty\": 9}");
    ASSERT_TRUE(parsed.config) << parsed.error;
    EXPECT_EQ(parsed.config->holdSeconds, 7);
    EXPECT_EQ(parsed.config->stallDuty, 9);
    const ParsedFanConfig again = ParseFanConfig(FanConfigJson(*parsed.config));
    ASSERT_TRUE(again.config) << again.error;
    EXPECT_EQ(*again.config, *parsed.config);
}

TEST(FanConfig, FilesAreReadUnderTheProfileRules) {
    tarvo::test::TempDir dir;
    const std::string good = dir / "fan.json";
    tarvo::test::WriteFile(good, "{\"points\": [[40, \"low\"], [70, \"full\"]]}");
    EXPECT_TRUE(ReadFanConfigFile(good).config);

    const std::string large = dir / "large.json";
    tarvo::test::WriteFile(large, std::string(kMaxCurveBytes + 1, ' '));
    EXPECT_THAT(ReadFanConfigFile(large).error, HasSubstr("more than a fan curve may"));

    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THAT(ReadFanConfigFile(fifo).error, HasSubstr("not a regular file"));

    const std::string twice = dir / "twice.json";
    tarvo::test::WriteFile(twice,
                           "{\"points\": [[40, 0], [70, 255]], \"smoothing\": 2, "
                           "\"smoothing\": 3}");
    EXPECT_THAT(ReadFanConfigFile(twice).error, HasSubstr("fan curve " + twice));
    EXPECT_FALSE(ReadFanConfigFile(twice).config);

    EXPECT_THAT(ReadFanConfigFile(dir / "none.json").error, HasSubstr("does not exist"));
}

}  // namespace
}  // namespace tarvo::service::fan::test
