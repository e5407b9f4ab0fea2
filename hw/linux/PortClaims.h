// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::hw {

// One line of /proc/ioports: a port range and who requested it.
struct PortClaim {
    unsigned first = 0;
    unsigned last = 0;
    std::string owner;  // "w83627ehf", "rtc0", "pnp 00:07", "PCI Bus 0000:00", ...
};

struct ParsedPortClaims {
    std::vector<PortClaim> claims;
    std::string error;  // non-empty: the text cannot be trusted; one line for the user
};

// Parses the text of /proc/ioports ("  0295-0296 : w83627ehf", nesting by indentation). A line
// that does not have that form, or a text in which every address is zero (the kernel shows
// addresses only to root), is an error: no port may be taken for free on a guess.
ParsedPortClaims ParsePortClaims(std::string_view text);

// Whether a claim only marks a range as belonging to a device or bus (firmware reservations such
// as "pnp 00:07" or "PNP0C02:00", PCI windows and device resources) without a driver using it.
bool IsReservationOnly(std::string_view owner);

// The claims of drivers that overlap the ports first..last, in the order of the file.
std::vector<PortClaim> UsersOf(const std::vector<PortClaim>& claims, unsigned first, unsigned last);

}  // namespace tarvo::hw
