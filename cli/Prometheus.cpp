// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Prometheus.h"

#include "cli/CmosReport.h"
#include "posix/AtomicFile.h"
#include "settings/CmosChecksums.h"

namespace tarvo::cli {

namespace {

constexpr char kPrefix[] = "tarvo_";

// Writes the two lines that open a metric. Callers append its samples straight after, because the
// format keeps the lines of one metric together. `help` goes in unescaped, so it must hold no
// newline or backslash.
void Family(std::string& text, std::string_view name, std::string_view help) {
    text.append("# HELP ").append(kPrefix).append(name).append(" ").append(help).append("\n");
    text.append("# TYPE ").append(kPrefix).append(name).append(" gauge\n");
}

}  // namespace

std::string PrometheusReadings(const settings::ReadoutValues& values) {
    std::string text;
    // `values` and kReadings run in step: values[i] is the number for kReadings[i]. A value of 45
    // under the key cpu_temperature_celsius ends as the line "tarvo_cpu_temperature_celsius 45".
    for (std::size_t i = 0; i < settings::kReadingCount; ++i) {
        const settings::Reading& r = settings::kReadings[i];
        Family(text, r.key, std::string(r.label) + " in " + std::string(r.unit));
        text.append(kPrefix).append(r.key).append(" ").append(std::to_string(values[i]));
        text.append("\n");
    }
    return text;
}

std::string PrometheusChecksums(const std::array<settings::ChecksumCheck, 2>& checks) {
    std::string text;
    // Opened once, before the loop: both checksums are samples of one metric, told apart by their
    // range label alone.
    Family(text, "cmos_checksum_valid",
           "Whether a CMOS checksum holds (1) or not (0), by the byte range it sums");
    for (const settings::ChecksumCheck& c : checks) {
        text.append(kPrefix).append("cmos_checksum_valid{range=\"0x");
        text.append(Hex(c.first, 2)).append("-0x").append(Hex(c.last, 2)).append("\"} ");
        text.append(c.valid() ? "1" : "0").append("\n");
    }
    return text;
}

std::string PrometheusFan(const client::FanStatus& fan) {
    std::string text;
    Family(text, "fan_control", "Automatic fan control's state: 1 for the state it is in");
    // Each state gets a line, so a state that has ended reads 0 instead of vanishing. "paused"
    // gives on 0, paused 1, off 0; a state outside these three would give three zeros.
    for (const char* state : {"on", "paused", "off"}) {
        text.append(kPrefix).append("fan_control{state=\"").append(state).append("\"} ");
        text.append(fan.state == state ? "1" : "0").append("\n");
    }
    // Only while fan control holds the fan: off, it claims no duty.
    if (fan.duty) {
        Family(text, "fan_duty",
               "The duty the fan output holds, 0-255, as last written through the service while "
               "fan control holds the fan");
        text.append(kPrefix).append("fan_duty ").append(std::to_string(*fan.duty)).append("\n");
        Family(text, "fan_duty_by",
               "Whose the fan's duty is: 1 for the curve, a failsafe or a "
               "person's choice");
        for (const char* by : {"curve", "failsafe", "person"}) {
            text.append(kPrefix).append("fan_duty_by{by=\"").append(by).append("\"} ");
            text.append(fan.dutyBy == by ? "1" : "0").append("\n");
        }
    }
    // Written with or without a duty, unlike the two metrics above. What counts is whether
    // `failsafe` is empty; its text does not appear in the output.
    Family(text, "fan_failsafe", "1 while the fan output holds a failsafe's full duty");
    text.append(kPrefix).append("fan_failsafe ").append(fan.failsafe.empty() ? "0" : "1");
    text.append("\n");
    return text;
}

bool WriteExposition(const std::string& path, const std::string& text, const Output& o) {
    if (path.empty()) {
        // Flushed at once, so that a reader on a pipe gets each sample when it is taken, not when
        // the stream's buffer fills.
        o.out << text << std::flush;
        return true;
    }
    // Readable by the collector's user; written by this one.
    if (const auto failure = posix::ReplaceFile(path, text, 0644)) {
        Say(o.err, "cannot write " + path + ": " + posix::Describe(*failure, path));
        return false;
    }
    return true;
}

}  // namespace tarvo::cli
