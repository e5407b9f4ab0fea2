// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/Readings.h"

#include <cstdint>
#include <string>

#include "hw/ClockWord.h"

namespace tarvo::settings {

// Turns raw readings into display units and readings into CSV lines; a reading without an input is
// converted as a clock register word.
int UnitsOf(const Reading& reading, int raw) {
    if (reading.input == nullptr) {
        return hw::ClockMhz(static_cast<std::uint16_t>(raw));
    }
    return hw::UnitsFromRaw(*reading.input, raw);
}

std::string ReadingsCsvHeader() {
    std::string header = "time";
    for (const Reading& r : kReadings) {
        header.append(",").append(r.key);
    }
    return header + '\n';
}

std::string ReadingsCsvLine(std::string_view time, const ReadoutValues& values) {
    std::string line(time);
    // Values go out by position, so their order must match kReadings, from which the header takes
    // its columns.
    for (int v : values) {
        line.append(",").append(std::to_string(v));
    }
    return line + '\n';
}

}  // namespace tarvo::settings
