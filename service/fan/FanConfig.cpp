// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/fan/FanConfig.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>
#include <nlohmann/json.hpp>

#include "hw/VoltageFanSettings.h"
#include "posix/Excerpt.h"
#include "posix/JsonCheck.h"
#include "posix/JsonFile.h"

namespace tarvo::service::fan {

namespace {

using Json = nlohmann::ordered_json;

// The temperatures a point may name: the sensor's range that a CPU can reach.
constexpr int kMinCelsius = 0;
// Also the upper limit of "critical", which keeps it below the 255 that FanController takes for an
// undriven sensor.
constexpr int kMaxCelsius = 125;

// The optional keys: where each goes and what it may hold.
struct Rule {
    const char* key;
    // A pointer to member, so one loop can fill or write out whichever field a key belongs to.
    int FanConfig::*field;
    int min;
    int max;
};
// Parsing and FanConfigJson both walk this table, so a key added here is read and written alike.
// Both limits are allowed values: "critical" takes 40 and 125 but refuses 126.
constexpr Rule kRules[] = {
    {"hysteresis", &FanConfig::hysteresisCelsius, 0, 20},
    {"hold_seconds", &FanConfig::holdSeconds, 0, 600},
    {"smoothing", &FanConfig::smoothing, 1, 10},
    {"critical", &FanConfig::criticalCelsius, 40, kMaxCelsius},
    {"critical_margin", &FanConfig::criticalMarginCelsius, 1, 30},
    {"stall_duty", &FanConfig::stallDuty, 0, kFullDuty},
};

// Leaves the config empty, which is what callers test; the error text only explains it.
ParsedFanConfig Refused(std::string error) {
    return {std::nullopt, std::move(error)};
}

std::string Range(int min, int max) {
    return std::to_string(min) + " to " + std::to_string(max);
}

// A whole number within [min, max] (5.0 counts; 5.5 does not).
std::optional<int> Whole(const Json& value, int min, int max) {
    if (value.is_number_integer()) {
        // The parser stores a number without a minus sign as unsigned, and it may be larger than
        // an int64 holds. The upper bound is therefore tested as unsigned first, so the casts
        // after it cannot wrap. This needs a max that is not negative.
        if (value.is_number_unsigned()) {
            const auto n = value.get<std::uint64_t>();
            return n <= static_cast<std::uint64_t>(max) && static_cast<std::int64_t>(n) >= min
                       ? std::optional<int>(static_cast<int>(n))
                       : std::nullopt;
        }
        const auto n = value.get<std::int64_t>();
        return n >= min && n <= max ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The range is tested before the cast, since converting a double that does not fit an int
        // is undefined.
        if (std::isfinite(d) && d == std::floor(d) && d >= min && d <= max) {
            return static_cast<int>(d);
        }
    }
    return std::nullopt;
}

// A fan speed of `set` ("full", in any case) as its duty.
std::optional<int> PresetDuty(const std::string& name) {
    // The table also holds settings for other controls, so entries are filtered by kFan. Sizes are
    // compared first because std::equal reads as many characters of the entry as the name has.
    // Only the given name is lowered, so an entry matches only if its own name is in lower case.
    for (const hw::VoltageFanSetting& s : hw::kVoltageFanSettings) {
        if (s.control == hw::VoltageFanControl::kFan && s.name.size() == name.size() &&
            std::equal(name.begin(), name.end(), s.name.begin(), [](char a, char b) {
                // std::tolower is undefined for a negative char, hence the cast.
                return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
            return s.value;
        }
    }
    return std::nullopt;
}

// Joins the names from the table that PresetDuty searches, so the error message lists just what is
// accepted.
std::string PresetNames() {
    std::string names;
    for (const hw::VoltageFanSetting& s : hw::kVoltageFanSettings) {
        if (s.control == hw::VoltageFanControl::kFan) {
            if (!names.empty()) {
                names += '|';
            }
            names += s.name;
        }
    }
    return names;
}

// Appends to the caller's config, whose points must be empty at the start. On success the returned
// config is a copy that tells the caller the list was good; the points it goes on with are those
// in its own config.
ParsedFanConfig ParsePoints(const Json& list, FanConfig& config) {
    if (!list.is_array()) {
        return Refused("\"points\" must be a list of [celsius, duty] pairs");
    }
    if (list.size() < 2) {
        return Refused("\"points\" needs at least two points");
    }
    if (list.size() > kMaxCurvePoints) {
        return Refused("\"points\" holds " + std::to_string(list.size()) + " points, more than " +
                       std::to_string(kMaxCurvePoints));
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& point = list[i];
        const std::string which = "point " + std::to_string(i + 1);
        if (!point.is_array() || point.size() != 2) {
            return Refused(which + ": expected [celsius, duty]");
        }
        const std::optional<int> celsius = Whole(point[0], kMinCelsius, kMaxCelsius);
        if (!celsius) {
            return Refused(which + ": the temperature must be a whole number of degrees, " +
                           Range(kMinCelsius, kMaxCelsius));
        }
        std::optional<int> duty;
        if (point[1].is_string()) {
            duty = PresetDuty(point[1].get<std::string>());
        } else {
            duty = Whole(point[1], 0, kFullDuty);
        }
        // An unknown name and a number out of range, such as 300, both arrive here as nullopt and
        // share one message.
        if (!duty) {
            return Refused(which + ": the duty must be a whole number 0 to 255 or one of " +
                           PresetNames());
        }
        if (!config.points.empty()) {
            const CurvePoint& last = config.points.back();
            // Equal temperatures are refused too: CurveDuty divides by the difference between
            // neighbours, which must not be zero.
            if (*celsius <= last.celsius) {
                return Refused(which + ": temperatures must rise from point to point (" +
                               std::to_string(*celsius) + " after " + std::to_string(last.celsius) +
                               ")");
            }
            // An equal duty passes, which makes a flat stretch of the curve.
            if (*duty < last.duty) {
                return Refused(which + ": the duty must not fall as the temperature rises (" +
                               std::to_string(*duty) + " after " + std::to_string(last.duty) + ")");
            }
        }
        config.points.push_back({*celsius, *duty});
    }
    return {config, {}};
}

}  // namespace

ParsedFanConfig ParseFanConfig(std::string_view text) {
    try {
        // Runs before the parse below, which has no handler for a syntax error.
        if (const std::optional<std::string> error = posix::CheckJsonText(text, true)) {
            return Refused(*error);
        }
        // Within the bounds just checked, and known to parse.
        const Json doc = Json::parse(text);
        if (!doc.is_object()) {
            return Refused(
                "expected a JSON object with \"points\", e.g. {\"points\": [[40, "
                "\"low\"], [70, \"full\"]]}");
        }
        FanConfig config;
        bool hasPoints = false;
        // The ordered JSON type keeps the text's key order, so the first bad key in the text is
        // the one reported. Keys that are absent leave the defaults of FanConfig in place.
        for (const auto& [key, value] : doc.items()) {
            if (key == "points") {
                ParsedFanConfig points = ParsePoints(value, config);
                if (!points.config) {
                    return points;
                }
                hasPoints = true;
                continue;
            }
            const auto rule = std::find_if(std::begin(kRules), std::end(kRules),
                                           [&name = key](const Rule& r) { return name == r.key; });
            if (rule == std::end(kRules)) {
                return Refused(posix::Excerpt(key, 40) + ": unknown key");
            }
            // The same whole-number test as for points: "smoothing": 3.0 is taken as 3, while 2.5,
            // 11 or "3" is refused.
            const std::optional<int> n = Whole(value, rule->min, rule->max);
            if (!n) {
                return Refused(key + ": must be a whole number " + Range(rule->min, rule->max));
            }
            config.*(rule->field) = *n;
        }
        if (!hasPoints) {
            return Refused("\"points\" is missing");
        }
        if (config.criticalCelsius - config.criticalMarginCelsius < kMinCelsius) {
            return Refused("critical_margin reaches below 0 degrees");
        }
        return {config, {}};
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes an ordinary refusal, so the caller sees no exception for
        // it.
        return Refused("not enough memory");
    }
}

ParsedFanConfig ReadFanConfigFile(const std::string& path) {
    const std::string named = "fan curve " + posix::Excerpt(path, posix::kMaxPathShown);
    const posix::JsonFileText read =
        posix::ReadJsonFile(path, kMaxCurveBytes, named, "a fan curve");
    // Passed on as it is, because the reader was already given the file's name; errors from
    // parsing get the name added below.
    if (!read.error.empty()) {
        return Refused(read.error);
    }
    ParsedFanConfig parsed = ParseFanConfig(read.text);
    if (!parsed.config) {
        parsed.error = named + ": " + parsed.error;
    }
    return parsed;
}

int CurveDuty(const std::vector<CurvePoint>& points, double celsius) {
    // Besides keeping the curve flat below its first point, this ensures that the loop starts with
    // a temperature above points[0].
    if (celsius <= points.front().celsius) {
        return points.front().duty;
    }
    for (std::size_t i = 1; i < points.size(); ++i) {
        const CurvePoint& a = points[i - 1];
        const CurvePoint& b = points[i];
        // Temperatures rise, so the first point at or above the temperature ends the segment that
        // holds it, and t lies above 0 and at most 1.
        if (celsius <= b.celsius) {
            const double t = (celsius - a.celsius) / (b.celsius - a.celsius);
            // Rounds to the nearest duty. With points [40, 64] and [70, 255], 50 degrees gives t =
            // 1/3 and 64 + 63.67 = 127.67, so 128.
            return static_cast<int>(std::lround(a.duty + t * (b.duty - a.duty)));
        }
    }
    return points.back().duty;
}

// Writes every optional key, defaults included, and each duty as a number, so a curve given with
// "full" comes back with its value. FanLoop shows this text as the curve in force.
std::string FanConfigJson(const FanConfig& config) {
    Json doc = Json::object();
    Json points = Json::array();
    for (const CurvePoint& p : config.points) {
        points.push_back(Json::array({p.celsius, p.duty}));
    }
    doc["points"] = points;
    for (const Rule& r : kRules) {
        doc[r.key] = config.*(r.field);
    }
    return doc.dump();
}

}  // namespace tarvo::service::fan
