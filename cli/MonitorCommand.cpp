#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/Commands.h"
#include "cli/ExitStatus.h"
#include "cli/Readings.h"
#include "cli/StopSignals.h"

namespace tarvo::cli {

namespace {

// The moment of a sample, UTC, ISO 8601 to the second.
std::string Timestamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void Header(std::ostream& out) {
    out << "time";
    for (const ReadingField& f : ReadingFields()) {
        out << ',' << f.key;
    }
    out << '\n';
}

// One whole line, flushed, so that a reader never sees half a sample.
void Sample(std::ostream& out, MonitorFormat format, const std::vector<ReadingValue>& readings) {
    const std::string time = Timestamp();
    switch (format) {
        case MonitorFormat::Text:
            out << time;
            for (const ReadingValue& r : readings) {
                out << ' ' << r.field->name << '=' << r.value << r.field->unit;
            }
            break;
        case MonitorFormat::Csv:
            out << time;
            for (const ReadingValue& r : readings) {
                out << ',' << r.value;
            }
            break;
        case MonitorFormat::Json: {
            nlohmann::ordered_json line;
            line["time"] = time;
            for (const ReadingValue& r : readings) {
                line[std::string(r.field->key)] = r.value;
            }
            out << line.dump();
            break;
        }
    }
    out << '\n' << std::flush;
}

}  // namespace

int Monitor(hw::PortIo& io, const MonitorOptions& options, const Output& o) {
    const StopSignals stop;
    if (options.format == MonitorFormat::Csv) {
        Header(o.out);
    }
    for (long taken = 0; options.count == 0 || taken < options.count; ++taken) {
        if (taken > 0 && !StopSignals::Sleep(options.intervalSeconds)) {
            break;
        }
        const std::vector<ReadingValue> readings = TakeReadings(io);
        if (const std::string fault = io.Fault(); !fault.empty()) {
            o.err << LostAccessLine(fault) << '\n';
            return kExitNoAccess;
        }
        Sample(o.out, options.format, readings);
        if (StopSignals::Requested() || !o.out) {
            break;
        }
    }
    return kExitDone;
}

}  // namespace tarvo::cli
