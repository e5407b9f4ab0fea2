// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/MonitorCommand.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/ExitStatus.h"
#include "cli/Prometheus.h"
#include "cli/Readings.h"
#include "cli/Say.h"
#include "cli/StopSignals.h"
#include "settings/Readout.h"
#include "settings/UtcTime.h"

namespace tarvo::cli {

namespace {

// One whole line, flushed, so that a reader never sees half a sample.
// Below a second between samples the times carry milliseconds, so that no two lines share one.
void Sample(std::ostream& out, const MonitorOptions& options,
            const settings::ReadoutValues& values) {
    const std::string time =
        settings::UtcTime(std::chrono::system_clock::now(),
                          options.intervalSeconds < 1 ? settings::TimePrecision::kMilliseconds
                                                      : settings::TimePrecision::kSeconds);
    const MonitorFormat format = options.format;
    switch (format) {
        case MonitorFormat::kText:
            out << time << ' ' << ReadingsText(values) << '\n';
            break;
        case MonitorFormat::kCsv:
            out << settings::ReadingsCsvLine(time, values);
            break;
        case MonitorFormat::kJson: {
            nlohmann::ordered_json line;
            line["time"] = time;
            // Merged after "time" is set; ordered_json keeps insertion order, so the time comes
            // first in the line.
            line.update(ReadingsJson(values));
            out << line.dump() << '\n';
            break;
        }
        case MonitorFormat::kPrometheus:
            break;  // a file, not a line: see Monitor
    }
    out << std::flush;
}

}  // namespace

// Runs the shared loop with a sampler that reads this port.
int Monitor(hw::PortIo& io, const MonitorOptions& options, const Output& o) {
    return MonitorWith(
        [&io](const Output& said) -> std::optional<settings::ReadoutValues> {
            const settings::ReadoutValues values = settings::ReadMonitor(io);
            // Checked after the read, since access can be lost during it; the values are then
            // dropped and the empty result ends the loop.
            if (SayIfAccessLost(io, said.err)) {
                return std::nullopt;
            }
            return values;
        },
        options, o);
}

// Takes samples until the count is reached, a stop is requested, or a sample or its output fails.
// The source is a callback, so the loop knows nothing of ports; more, which may be empty, adds
// text to the Prometheus output alone.
int MonitorWith(const TakeSample& take, const MonitorOptions& options, const Output& o,
                const std::function<std::string()>& more) {
    // Not used by name below, but it must live as long as the loop, which asks its static
    // functions.
    const StopSignals stop;
    if (options.format == MonitorFormat::kCsv) {
        o.out << settings::ReadingsCsvHeader();
    }
    for (long taken = 0; options.count == 0 || taken < options.count; ++taken) {
        // The wait comes before each sample but the first: a count of 3 waits twice, with no delay
        // after the last. An interrupted wait ends with kExitDone.
        if (taken > 0 && !StopSignals::Sleep(options.intervalSeconds)) {
            break;
        }
        const std::optional<settings::ReadoutValues> sample = take(o);
        if (!sample) {
            return kExitNoAccess;
        }
        const settings::ReadoutValues& values = *sample;
        if (options.format == MonitorFormat::kPrometheus) {
            // The exposition is written anew for each sample, and the first failed write ends the
            // run.
            if (!WriteExposition(options.output,
                                 PrometheusReadings(values) + (more ? more() : std::string()), o)) {
                return kExitInvalid;
            }
        } else {
            Sample(o.out, options, values);
        }
        // A failed output stream, such as a closed pipe, also ends the loop; without this test a
        // count of 0 would keep sampling for no reader.
        if (StopSignals::Requested() || !o.out) {
            break;
        }
    }
    return kExitDone;
}

}  // namespace tarvo::cli
