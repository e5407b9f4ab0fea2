// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Automatic fan control's settings: the curve and the rules around it, as a curve file or the
// service's SetFanCurve gives them. Plain data; nothing here reaches a port.
namespace tarvo::service::fan {

// The fan output register takes a byte: 0x00 (slowest) to 0xFF (full).
inline constexpr int kFullDuty = 0xFF;

struct CurvePoint {
    int celsius = 0;
    int duty = 0;  // 0-255, written to the fan output register

    bool operator==(const CurvePoint&) const = default;
};

// Everything a curve file sets. The defaults are those of a file with only "points".
struct FanConfig {
    std::vector<CurvePoint> points;  // temperatures rising, duties never falling, two or more
    // On the way down the duty follows the curve at the temperature plus this many degrees, and
    // only after the duty has held for `holdSeconds`: a temperature wandering around a point does
    // not make the fan hunt. Up is at once.
    int hysteresisCelsius = 3;
    int holdSeconds = 10;
    // The curve is read at the mean of the last this many plausible readings (1: no smoothing).
    int smoothing = 3;
    // At or above `criticalCelsius` the duty is full until the temperature has fallen
    // `criticalMarginCelsius` below it, whatever the curve says.
    int criticalCelsius = 85;
    int criticalMarginCelsius = 5;
    // A fan that counts nothing while its duty is above this is stalled: full duty and a warning.
    int stallDuty = 0x40;

    bool operator==(const FanConfig&) const = default;
};

// The curve file's JSON text: an object with "points" (a list of [celsius, duty] pairs; a duty
// may be a fan speed of `set`: "full", "high", "middle", "low") and optionally "hysteresis",
// "hold_seconds", "smoothing", "critical", "critical_margin" and "stall_duty", whole numbers.
// Checked whole: an unknown key, a value of the wrong type or outside its range, or a curve that
// breaks a rule refuses the whole text with one line that says what is wrong.
struct ParsedFanConfig {
    std::optional<FanConfig> config;
    std::string error;
};
ParsedFanConfig ParseFanConfig(std::string_view text);

// A curve file holds a few points; anything much larger is not one.
inline constexpr std::uint64_t kMaxCurveBytes = 16 * 1024;
inline constexpr std::size_t kMaxCurvePoints = 64;

// Reads a curve file (a regular file, at most kMaxCurveBytes, no key twice) and parses it; errors
// name the file.
ParsedFanConfig ReadFanConfigFile(const std::string& path);

// The duty of the curve at `celsius`: linear between points, flat beyond the ends. The curve
// must hold at least one point.
int CurveDuty(const std::vector<CurvePoint>& points, double celsius);

// The JSON text of `config`, as ParseFanConfig reads it back.
std::string FanConfigJson(const FanConfig& config);

}  // namespace tarvo::service::fan
