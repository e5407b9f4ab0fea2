// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/StatusCommand.h"

#include <algorithm>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "cli/CmosReport.h"
#include "cli/ExitStatus.h"
#include "cli/Prometheus.h"
#include "cli/Readings.h"
#include "cli/Say.h"
#include "settings/Readout.h"

namespace tarvo::cli {

namespace {

// Gathers the board's readings, BIOS settings and checksum results into one set of facts and
// renders them as Prometheus exposition, one JSON object or aligned text. Collecting and rendering
// are separate steps, so facts obtained another way can go straight to the renderer. Only the
// Prometheus branch uses the output path; the other two write to the stream they are given. Bad
// checksums are reported as data and do not change the exit status.
constexpr int kLabelWidth = 18;
constexpr int kValueWidth = 8;

void Line(std::ostream& out, std::string_view label, std::string_view value,
          std::string_view unit) {
    // setw applies only to the next insertion, so each column sets its own. It pads but never
    // cuts: "valid" gets three leading spaces, while a value over 8 characters pushes its unit to
    // the right.
    out << std::left << std::setw(kLabelWidth) << label << std::right << std::setw(kValueWidth)
        << value;
    if (!unit.empty()) {
        out << ' ' << unit;
    }
    out << '\n';
}

}  // namespace

int ShowStatus(const StatusFacts& facts, StatusFormat format, const std::string& output,
               const Output& o) {
    if (format == StatusFormat::kPrometheus) {
        std::string text =
            PrometheusReadings(facts.readings) + PrometheusChecksums(facts.checksums);
        if (facts.fan) {
            text += PrometheusFan(*facts.fan);
        }
        return WriteExposition(output, text, o) ? kExitDone : kExitInvalid;
    }
    if (format == StatusFormat::kJson) {
        nlohmann::ordered_json doc;
        doc["readings"] = ReadingsJson(facts.readings);
        for (const settings::BiosStatusRow& b : facts.bios) {
            // The first row creates the "bios" object, so with no rows the key is absent. Visiting
            // the variant keeps each value's own JSON type.
            std::visit([&](const auto& value) { doc["bios"][std::string(b.key)] = value; },
                       b.value);
        }
        doc["cmos_checksums"] = ChecksumsJson(facts.checksums);
        if (facts.fan) {
            const client::FanStatus& f = *facts.fan;
            // Arguments are evaluated even when unknown, hence value_or(0) below; that 0 is never
            // printed, as an absent duty becomes null.
            auto orNull = [](bool known, const auto& value) {
                return known ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
            };
            doc["fan_control"] = {{"state", f.state},
                                  {"duty", orNull(f.duty.has_value(), f.duty.value_or(0))},
                                  {"duty_by", orNull(f.duty.has_value(), f.dutyBy)},
                                  {"failsafe", orNull(!f.failsafe.empty(), f.failsafe)}};
        }
        // The replace handler substitutes invalid UTF-8 in a string, where the default one would
        // throw; -1 keeps the object on one line.
        o.out << doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return kExitDone;
    }
    for (std::size_t i = 0; i < settings::kReadingCount; ++i) {
        const settings::Reading& r = settings::kReadings[i];
        Line(o.out, r.label, std::to_string(facts.readings[i]), r.unit);
    }
    for (const settings::BiosStatusRow& b : facts.bios) {
        Line(o.out, b.label, b.text, b.unit);
    }
    const bool valid = std::ranges::all_of(facts.checksums, &settings::ChecksumCheck::valid);
    Line(o.out, "CMOS checksums", valid ? "valid" : "INVALID", "");
    if (facts.fan) {
        std::string state = facts.fan->state;
        if (!facts.fan->failsafe.empty()) {
            state += ", failsafe: " + facts.fan->failsafe;
        }
        Line(o.out, "Fan control", state, "");
        if (facts.fan->duty) {
            Line(o.out, "Fan duty", std::to_string(*facts.fan->duty),
                 "of 255, " + client::DutyOwnerWords(*facts.fan));
        }
    }
    return kExitDone;
}

int Status(hw::PortIo& io, StatusFormat format, const std::string& output, const Output& o) {
    const settings::ReadoutValues readings = settings::ReadMonitor(io);
    const std::optional<hw::CmosImage> read = ReadCmosOrSay(io, o.err);
    if (!read) {
        return kExitNoAccess;
    }
    // No fan state is passed, so it stays nullopt and every format leaves out its fan part.
    return ShowStatus({readings, settings::BiosStatus(*read), settings::CheckCmosChecksums(*read)},
                      format, output, o);
}

}  // namespace tarvo::cli
