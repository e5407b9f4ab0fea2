// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/linux/PortClaims.h"

#include <regex>

namespace tarvo::hw {

namespace {

// x86 has 65536 ports; the kernel prints at least four hex digits.
const std::regex kClaimLine(R"(( *)([0-9a-f]{4,})-([0-9a-f]{4,}) : (\S.*))");

// Owners that only mark a range as set aside, with no driver behind them. Each pattern has to
// match the whole name: "PCI Bus 0000:00" is a reservation, while a name that merely starts like
// one counts as a user.
const std::regex kReservationOwners[] = {
    std::regex(R"(pnp [0-9a-f]{2}:[0-9a-f]{2})"),                 // PnP firmware reservation
    std::regex(R"(PNP[0-9A-F]{4}:[0-9a-f]{2})"),                  // ACPI motherboard resources
    std::regex(R"(PCI Bus [0-9a-f]{4}:[0-9a-f]{2})"),             // a bridge's window
    std::regex(R"([0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\.[0-7])"),  // a PCI device's resource
    std::regex(R"(reserved)"),
};

}  // namespace

// All or nothing: the result holds either claims or an error, never both, so a partly read list
// cannot make a port look free.
ParsedPortClaims ParsePortClaims(std::string_view text) {
    ParsedPortClaims parsed;
    int lineNumber = 0;
    bool anyAddress = false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // A last line without a newline is still parsed, as npos makes substr take the rest. An
        // empty line does not match the pattern and fails the whole text.
        const std::string line(
            text.substr(start, end == std::string_view::npos ? end : end - start));
        start = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNumber;
        std::smatch m;
        unsigned long first = 0;
        unsigned long last = 0;
        // At most eight hex digits fit a 32-bit unsigned long, so std::stoul below cannot throw
        // for range.
        bool valid =
            std::regex_match(line, m, kClaimLine) && m[2].length() <= 8 && m[3].length() <= 8;
        if (valid) {
            first = std::stoul(m[2].str(), nullptr, 16);
            last = std::stoul(m[3].str(), nullptr, 16);
            valid = first <= last && last <= 0xFFFF;
        }
        if (!valid) {
            parsed.claims.clear();
            parsed.error = "/proc/ioports could not be understood (line " +
                           std::to_string(lineNumber) + "), so no port is known to be free.";
            return parsed;
        }
        // One range that ends above 0 is enough to show that the addresses are real; a line
        // reading 0000-0000 is valid by itself.
        anyAddress = anyAddress || last != 0;
        // The indentation is not kept, so a nested claim stands beside its parent as an entry of
        // its own.
        parsed.claims.push_back({static_cast<unsigned>(first), static_cast<unsigned>(last), m[4]});
    }
    if (parsed.claims.empty()) {
        parsed.error = "/proc/ioports is empty, so no port is known to be free.";
    } else if (!anyAddress) {
        parsed.claims.clear();
        parsed.error =
            "Port access needs root: /proc/ioports shows no port addresses to other "
            "users, so no port is known to be free.";
    }
    return parsed;
}

// An owner that fits no pattern counts as a user, so an unknown name errs towards keeping off the
// port.
bool IsReservationOnly(std::string_view owner) {
    const std::string name(owner);
    for (const std::regex& pattern : kReservationOwners) {
        if (std::regex_match(name, pattern)) {
            return true;
        }
    }
    return false;
}

// Both ends are inclusive: a claim on 0x70-0x77 meets a query for 0x72-0x73, since 0x70 <= 0x73
// and 0x72 <= 0x77. A driver nested inside a reservation is still found, because each claim is
// tested separately.
std::vector<PortClaim> UsersOf(const std::vector<PortClaim>& claims, unsigned first,
                               unsigned last) {
    std::vector<PortClaim> users;
    for (const PortClaim& claim : claims) {
        if (claim.first <= last && first <= claim.last && !IsReservationOnly(claim.owner)) {
            users.push_back(claim);
        }
    }
    return users;
}

}  // namespace tarvo::hw
