// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/PortOp.h"

#include <cstdio>

namespace tarvo::hw {

// Formats one access as text, padding word values to four hex digits and byte values to two.
std::string AccessText(PortOp op, std::uint16_t port, std::uint16_t value) {
    char text[32];
    const std::string_view name = PortOpName(op);
    // The explicit length is needed because a string_view need not end in a null.
    std::snprintf(text, sizeof text, IsWordOp(op) ? "%.*s 0x%04x 0x%04x" : "%.*s 0x%04x 0x%02x",
                  static_cast<int>(name.size()), name.data(), static_cast<unsigned>(port),
                  static_cast<unsigned>(value));
    return text;
}

}  // namespace tarvo::hw
