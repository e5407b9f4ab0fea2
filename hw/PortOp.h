// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::hw {

// The four port operations, as the bus sees them.
enum class PortOp : std::uint8_t { kInByte, kInWord, kOutByte, kOutWord };

constexpr bool IsReadOp(PortOp op) {
    return op == PortOp::kInByte || op == PortOp::kInWord;
}

constexpr bool IsWordOp(PortOp op) {
    return op == PortOp::kInWord || op == PortOp::kOutWord;
}

// The instruction's name: "inb", "inw", "outb", "outw".
constexpr std::string_view PortOpName(PortOp op) {
    switch (op) {
        case PortOp::kInByte:
            return "inb";
        case PortOp::kInWord:
            return "inw";
        case PortOp::kOutByte:
            return "outb";
        case PortOp::kOutWord:
            break;
    }
    return "outw";
}

// "inb 0x0071 0x3a", "outw 0x1808 0x381b": an access with the value it read or wrote, as the
// port trace and the tests name it.
std::string AccessText(PortOp op, std::uint16_t port, std::uint16_t value);

}  // namespace tarvo::hw
