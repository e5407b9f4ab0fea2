// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/fan/FanChoice.h"

#include <nlohmann/json.hpp>

#include "posix/Excerpt.h"
#include "posix/JsonCheck.h"

namespace tarvo::service::fan {

namespace {

// Stores one choice about fan control as a small JSON object in a single file: off, or on with a
// curve. Read turns the file's text into a FanChoice; KeepOff and KeepCurve build the object and
// hand it to Keep, which replaces the text. With an empty path nothing touches a file: Open and
// Keep report success and Read gives kNone.
constexpr char kState[] = "fan_control";
constexpr char kCurve[] = "curve";
// A curve's text is at most 16 KiB; the choice adds a few bytes around it.
constexpr std::size_t kMaxChoiceBytes = 20 * 1024;

}  // namespace

std::string FanChoiceFile::Named() const {
    return "fan control's kept choice " + posix::Excerpt(file_.Path(), posix::kMaxPathShown);
}

std::string FanChoiceFile::Open() {
    return Available() ? file_.Open(Named()) : std::string();
}

FanChoice FanChoiceFile::Read() {
    FanChoice choice;
    if (!Available()) {
        return choice;
    }
    const posix::InPlaceFile::Text read = file_.Read(Named(), kMaxChoiceBytes);
    // An empty file is no error: it gives kNone with an empty problem, while a failed read passes
    // its problem on.
    if (!read.problem.empty() || read.text.empty()) {
        choice.problem = read.problem;
        return choice;
    }
    if (const std::optional<std::string> error = posix::CheckJsonText(read.text, true)) {
        choice.problem = Named() + " " + *error;
        return choice;
    }
    const auto doc = nlohmann::json::parse(read.text);
    const auto state = doc.is_object() ? doc.find(kState) : doc.end();
    // The key count must match exactly: "off" beside a "curve" is refused, not read as off.
    if (state != doc.end() && *state == "off" && doc.size() == 1) {
        choice.kind = FanChoice::Kind::kOff;
    } else if (state != doc.end() && *state == "on" && doc.size() == 2 && doc.contains(kCurve) &&
               doc[kCurve].is_object()) {
        choice.kind = FanChoice::Kind::kCurve;
        // Only the shape is checked here; the curve's own rules are not.
        choice.curve = doc[kCurve].dump();
    } else {
        choice.problem = Named() +
                         ": expected {\"fan_control\": \"off\"} or "
                         "{\"fan_control\": \"on\", \"curve\": {...}}";
    }
    return choice;
}

std::string FanChoiceFile::Keep(const std::string& text) {
    if (!Available()) {
        return {};
    }
    const std::string failed = file_.Replace(Named(), text + "\n");
    return failed.empty() ? failed : "cannot keep fan control's choice: " + failed;
}

std::string FanChoiceFile::KeepOff() {
    return Keep(nlohmann::json{{kState, "off"}}.dump());
}

std::string FanChoiceFile::KeepCurve(const std::string& curve) {
    // Parsed without exceptions, then embedded as JSON: a curve stored as a quoted string would
    // fail Read's is_object test.
    const auto parsed = nlohmann::json::parse(curve, nullptr, false);
    if (parsed.is_discarded()) {
        return "cannot keep fan control's choice: the curve is no JSON";
    }
    return Keep(nlohmann::json{{kState, "on"}, {kCurve, parsed}}.dump());
}

}  // namespace tarvo::service::fan
