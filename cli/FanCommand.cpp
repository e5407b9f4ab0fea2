// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/FanCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/ExitStatus.h"
#include "cli/Say.h"
#include "cli/ServiceRoute.h"
#include "service/fan/FanConfig.h"
#include "settings/UtcTime.h"

namespace tarvo::cli {

namespace {

// Defines the fan subcommands and prints fan control's state. DefineFan registers the options and
// returns a runner, to be called once the command line is parsed. Unless the board is simulated,
// the runner first makes sure that the route is the service; for a new curve it then parses the
// file, and only after that does it contact the service. There it sends at most one change, asks
// for the status and hands the answer to ShowStatus, which prints text or, through StatusJson, one
// JSON object.
constexpr char kFanFooter[] =
    "A curve file is a JSON object: \"points\", a list of [celsius, duty] pairs (temperatures\n"
    "rising, duties 0-255 or full|high|middle|low, never falling; at least two), linear\n"
    "between points and flat beyond them; optional whole numbers \"hysteresis\" (degrees the\n"
    "temperature must fall before the duty does, default 3), \"hold_seconds\" (at a duty before\n"
    "stepping down, 10), \"smoothing\" (readings averaged, 1-10, 3), \"critical\" (full duty\n"
    "from this temperature, 85) and \"critical_margin\" (until it fell this far, 5),\n"
    "\"stall_duty\" (a fan counting nothing above this duty is stalled: full, 64).\n"
    "For example:\n"
    "  {\"points\": [[40, \"low\"], [55, \"middle\"], [70, \"full\"]], \"hysteresis\": 3}\n"
    "Failsafes give full duty at once: a reading of 255 degrees, a jump of more than 20\n"
    "degrees a second, a failed read, the critical temperature, a stalled fan. \"fan off\",\n"
    "the service's end and a fault hand the fan back as found (full duty where the firmware\n"
    "left it manual). A fan speed set by hand (set fan=...) pauses the curve until\n"
    "\"fan resume\"; the failsafes go on, full duty until their cause has gone. Without\n"
    "fan control, a speed set by hand has no failsafe.\n\n";

// "2027-01-15T08:00:00Z" for a Unix time.
std::string When(std::int64_t seconds) {
    return settings::UtcTime(seconds);
}

// How old the smoothed temperature's newest reading is, in whole seconds; nullopt: no reading.
std::optional<std::int64_t> CelsiusAge(const client::FanStatus& f) {
    // A time of 0 counts as no reading; subtracted from now, it would give an age of decades.
    if (!f.celsius || f.celsiusTime == 0) {
        return std::nullopt;
    }
    // The wall clock is needed here, because celsiusTime is in Unix seconds and a steady clock has
    // another origin.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // If the clock was set back after the reading, the difference is negative and is reported as
    // 0.
    return std::max<std::int64_t>(0, now - f.celsiusTime);
}

// The key stays in the object with null when there is no value. Presence is tested, not the
// number, so a duty of 0 is written as 0.
template <typename T>
nlohmann::ordered_json OrNull(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// For text, empty means absent and becomes null.
nlohmann::ordered_json OrNull(const std::string& value) {
    return value.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
}

nlohmann::ordered_json StatusJson(const client::FanStatus& f) {
    nlohmann::ordered_json doc;
    doc["state"] = f.state;
    doc["duty"] = OrNull(f.duty);
    // The owner goes with the duty: without a duty it is null, whatever dutyBy holds.
    doc["duty_by"] = OrNull(f.duty ? f.dutyBy : std::string());
    doc["target"] = OrNull(f.target);
    doc["cpu_temperature_celsius"] = OrNull(f.celsius);
    doc["cpu_temperature_age_seconds"] = OrNull(CelsiusAge(f));
    doc["fan_rpm"] = OrNull(f.rpm);
    doc["failsafe"] = OrNull(f.failsafe);
    // Unlike the text form, this reports the last failsafe even while one is active.
    if (f.lastFailsafe.empty()) {
        doc["last_failsafe"] = nullptr;
    } else {
        doc["last_failsafe"] = {
            {"reason", f.lastFailsafe}, {"text", f.lastReason}, {"time", When(f.lastFailsafeTime)}};
    }
    doc["note"] = OrNull(f.note);
    // The curve arrives as JSON text and is parsed so that it is nested as an object, not as a
    // quoted string. The false turns exceptions off: text that does not parse gives a discarded
    // value, which the next line turns into null.
    const auto curve = nlohmann::ordered_json::parse(f.curve, nullptr, false);
    doc["curve"] = f.curve.empty() || curve.is_discarded() ? nullptr : curve;
    return doc;
}

// A reading older than this is said with its age: fan control reads the monitor each second.
constexpr std::int64_t kCurrentSeconds = 2;

void ShowStatus(const client::FanStatus& f, bool json, const Output& o) {
    if (json) {
        // The -1 keeps the object on one line. With the replace handler, invalid UTF-8 in a string
        // becomes the replacement character; the default handler would throw.
        o.out << StatusJson(f).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << '\n';
        return;
    }
    o.out << "fan control: " << f.state << '\n';
    if (f.duty) {
        o.out << "duty: " << *f.duty << " of 255, " << client::DutyOwnerWords(f);
        // The curve's target is added only when the curve sets the duty and the two differ: duty
        // 128 with target 100 adds "it says 100", equal values add nothing.
        if (f.dutyBy == "curve" && f.target && *f.target != *f.duty) {
            o.out << " (at this temperature it says " << *f.target << ")";
        }
        o.out << '\n';
    } else if (f.state == "off") {
        // With no duty in any state other than "off", no duty line is printed.
        o.out << "duty: none claimed: fan control does not drive the fan\n";
    }
    if (f.celsius) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", *f.celsius);
        o.out << "temperature: " << text << " °C (smoothed";
        // An age of 2 seconds still passes as current; 3 is printed.
        if (const auto age = CelsiusAge(f); age && *age > kCurrentSeconds) {
            o.out << "; its newest reading is " << *age << " s old";
        }
        o.out << ")\n";
    }
    if (f.rpm) {
        o.out << "fan: " << *f.rpm << " RPM\n";
    }
    // An active failsafe is printed with lastReason. The block below is skipped then, so the same
    // reason does not appear twice.
    if (!f.failsafe.empty()) {
        o.out << "failsafe: " << f.failsafe << ": " << f.lastReason << '\n';
    }
    if (!f.lastFailsafe.empty() && f.failsafe.empty()) {
        o.out << "last failsafe: " << f.lastFailsafe << " at " << When(f.lastFailsafeTime) << ": "
              << f.lastReason << '\n';
    }
    if (!f.note.empty()) {
        o.out << "note: " << f.note << '\n';
    }
}

// Fan control lives in the service alone: the rescue route, which root's tarvoctl takes for
// other commands where there is no service, runs one command and ends.
int NoService(const Output& o, const std::string& missing) {
    Say(o.err, "fan control runs in the board service (tarvod.service): " + missing);
    return kExitNoAccess;
}

}  // namespace

std::function<int()> DefineFan(CLI::App& command, const Context& context, const bool& simulated,
                               const bool& noAskPassword) {
    struct Args {
        std::string file;
        bool json = false;
    };
    // Shared, because the parser writes into these fields and the runner reads them after
    // DefineFan has returned; a plain local would be gone by then.
    auto a = std::make_shared<Args>();
    // Exactly one subcommand must be given, so the runner needs no branch for none or for several.
    command.require_subcommand(1);
    CLI::App* set = command.add_subcommand(
        "set", "Take the fan under automatic control with the curve FILE (a JSON object)");
    set->add_option("FILE", a->file, "The curve file, e.g. /etc/tarvo/fan.json")->required();
    set->footer(std::string(kFanFooter) + kExitStatusHelp);
    CLI::App* off =
        command.add_subcommand("off", "Hand the fan back to the board as fan control found it");
    CLI::App* resume =
        command.add_subcommand("resume", "Resume fan control paused by a fan speed set by hand");
    CLI::App* status = command.add_subcommand(
        "status", "Fan control's state (on, paused, off), duty, target and last failsafe");
    status->add_flag("--json", a->json, "One JSON object: \"state\", \"duty\", ...");
    for (CLI::App* sub : {off, resume, status}) {
        sub->footer(kExitStatusHelp);
    }
    command.footer(std::string(kFanFooter) + kExitStatusHelp);
    // The Args are held by shared ownership, but the subcommand pointers and the three references
    // are not: the CLI app, the context and both flags must outlive the runner. The flags are
    // captured by reference because they get their values only after this point.
    return [a, set, off, resume, status, &context, &simulated, &noAskPassword] {
        const Output o{context.out, context.err};
        // A simulated board skips the route check, so realRoute is not asked at all.
        if (!simulated) {
            const RealRoute route = context.realRoute();
            if (route.kind != RealRoute::Kind::kService) {
                return NoService(o, route.missing);
            }
        }
        std::string curve;
        if (*set) {
            // Checked here too, so that the message names the file and nothing is sent.
            const service::fan::ParsedFanConfig parsed = service::fan::ReadFanConfigFile(a->file);
            if (!parsed.config) {
                Say(o.err, parsed.error);
                Say(o.err, "nothing was changed");
                return kExitInvalid;
            }
            // What is sent is JSON written from the parsed configuration, not the file's own text.
            curve = service::fan::FanConfigJson(*parsed.config);
        }
        return WithService(o.err, !noAskPassword, simulated, [&](client::ServiceClient& service) {
            // Stays empty for status, which changes nothing and goes straight to the query below.
            std::optional<std::string> refused;
            if (*set) {
                refused = service.SetFanCurve(curve);
            } else if (*off) {
                refused = service.FanOff();
            } else if (*resume) {
                refused = service.FanResume();
            }
            // A refused change ends the command here, so no state is printed that could be taken
            // for its result.
            if (refused) {
                Say(o.err, *refused);
                return kExitNoAccess;
            }
            const client::Answer<client::FanStatus> answer = service.FanControl();
            if (!answer.value) {
                Say(o.err, answer.error);
                return kExitNoAccess;
            }
            // After a change, the state it left.
            ShowStatus(*answer.value, *status && a->json, o);
            return kExitDone;
        });
    };
}

}  // namespace tarvo::cli
