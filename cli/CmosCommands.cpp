// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CmosCommands.h"

#include <cstdio>
#include <string>

#include "cli/CmosReport.h"
#include "cli/ExitStatus.h"
#include "cli/Say.h"

namespace tarvo::cli {

// Prints the CMOS image and its checksums for the dump and verify commands. CmosDump and
// CmosVerify read the image through the port and leave with kExitNoAccess, before writing to
// o.out, when the read gives none. The two Show functions only format what they are handed and
// touch no port. A dump ends with kExitDone even when a checksum is wrong; a verify does not.
int CmosDump(hw::PortIo& io, bool json, const Output& o) {
    const std::optional<hw::CmosImage> read = ReadCmosOrSay(io, o.err);
    if (!read) {
        return kExitNoAccess;
    }
    return ShowCmosDump(*read, json, o);
}

int ShowCmosDump(const hw::CmosImage& image, bool json, const Output& o) {
    if (json) {
        nlohmann::json doc = ChecksumsJson(settings::CheckCmosChecksums(image));
        doc["bytes"] = image;
        o.out << doc.dump() << '\n';
        return kExitDone;
    }
    o.out << "    ";
    for (int column = 0; column < 16; ++column) {
        o.out << ' ' << Hex(column, 2);
    }
    o.out << '\n';
    // row is the address of the line's first byte: row 0x20 with column 0x0e prints image[0x2e].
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
    return ShowCmosVerify(settings::CheckCmosChecksums(*read), o);
}

int ShowCmosVerify(const std::array<settings::ChecksumCheck, 2>& checks, const Output& o) {
    bool valid = true;
    for (const settings::ChecksumCheck& c : checks) {
        // There is no early exit, so the second line is printed even when the first checksum
        // fails.
        valid = valid && c.valid();
        o.out << ChecksumLine(c) << '\n';
    }
    return valid ? kExitDone : kExitInvalid;
}

}  // namespace tarvo::cli
