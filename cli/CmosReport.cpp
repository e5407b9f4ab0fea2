// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CmosReport.h"

#include <cstdio>
#include <string>

namespace tarvo::cli {

// Formats checksum results as a text line or as JSON, building both from the same fields and
// taking the verdict from valid().
std::string Hex(unsigned value, int digits) {
    // Room for seven digits and the terminator; digits is a minimum width, so Hex(0x123, 2) gives
    // "123".
    char text[8];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

std::string ChecksumLine(const settings::ChecksumCheck& c) {
    return "checksum 0x" + Hex(c.first, 2) + "-0x" + Hex(c.last, 2) + " at 0x" + Hex(c.high, 2) +
           "-0x" + Hex(c.high + 1, 2) + ": stored 0x" + Hex(c.stored, 4) + ", computed 0x" +
           Hex(c.computed, 4) + ", " + (c.valid() ? "valid" : "INVALID");
}

nlohmann::json ChecksumJson(const settings::ChecksumCheck& c) {
    // A braced list whose items are all pairs starting with a string becomes an object; {c.first,
    // c.last} starts with a number, so it stays an array.
    return {{"range", {c.first, c.last}},
            {"at", c.high},
            {"stored", c.stored},
            {"computed", c.computed},
            {"valid", c.valid()}};
}

nlohmann::json ChecksumsJson(const std::array<settings::ChecksumCheck, 2>& checks) {
    nlohmann::json list = nlohmann::json::array();
    bool valid = true;
    for (const settings::ChecksumCheck& c : checks) {
        list.push_back(ChecksumJson(c));
        valid = valid && c.valid();
    }
    return {{"valid", valid}, {"checksums", list}};
}

}  // namespace tarvo::cli
