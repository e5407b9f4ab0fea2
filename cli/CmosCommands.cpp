#include <cstdio>
#include <string>

#include "cli/CmosReport.h"
#include "cli/Commands.h"
#include "cli/ExitStatus.h"
#include "cli/Say.h"

namespace tarvo::cli {

namespace {

std::string Hex(unsigned value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

}  // namespace

std::string ChecksumLine(const settings::ChecksumCheck& c) {
    return "checksum 0x" + Hex(c.first, 2) + "-0x" + Hex(c.last, 2) + " at 0x" + Hex(c.high, 2) +
           "-0x" + Hex(c.high + 1, 2) + ": stored 0x" + Hex(c.stored, 4) + ", computed 0x" +
           Hex(c.computed, 4) + ", " + (c.valid() ? "valid" : "INVALID");
}

nlohmann::json ChecksumJson(const settings::ChecksumCheck& c) {
    return {{"range", {c.first, c.last}},
            {"at", c.high},
            {"stored", c.stored},
            {"computed", c.computed},
            {"valid", c.valid()}};
}

nlohmann::json ChecksumsJson(const hw::CmosImage& image) {
    nlohmann::json list = nlohmann::json::array();
    for (const settings::ChecksumCheck& c : settings::CheckCmosChecksums(image)) {
        list.push_back(ChecksumJson(c));
    }
    return {{"valid", settings::CmosChecksumsValid(image)}, {"checksums", list}};
}

int CmosDump(hw::PortIo& io, bool json, const Output& o) {
    const std::optional<hw::CmosImage> read = ReadCmosOrSay(io, o.err);
    if (!read) {
        return kExitNoAccess;
    }
    const hw::CmosImage& image = *read;
    if (json) {
        nlohmann::json doc = ChecksumsJson(image);
        doc["bytes"] = image;
        o.out << doc.dump() << '\n';
        return kExitDone;
    }
    o.out << "    ";
    for (int column = 0; column < 16; ++column) {
        o.out << ' ' << Hex(column, 2);
    }
    o.out << '\n';
    for (int row = 0; row < 256; row += 16) {
        o.out << Hex(row, 2) << ": ";
        for (int column = 0; column < 16; ++column) {
            o.out << ' ' << Hex(image[row + column], 2);
        }
        o.out << '\n';
    }
    for (const settings::ChecksumCheck& c : settings::CheckCmosChecksums(image)) {
        o.out << ChecksumLine(c) << '\n';
    }
    return kExitDone;
}

int CmosVerify(hw::PortIo& io, const Output& o) {
    const std::optional<hw::CmosImage> read = ReadCmosOrSay(io, o.err);
    if (!read) {
        return kExitNoAccess;
    }
    const hw::CmosImage& image = *read;
    bool valid = true;
    for (const settings::ChecksumCheck& c : settings::CheckCmosChecksums(image)) {
        valid = valid && c.valid();
        o.out << ChecksumLine(c) << '\n';
    }
    return valid ? kExitDone : kExitInvalid;
}

}  // namespace tarvo::cli
