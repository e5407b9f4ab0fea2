// SPDX-License-Identifier: GPL-3.0-or-later
#include "hw/PortOp.h"

#include <gtest/gtest.h>

namespace tarvo::hw {
namespace {

// The trace file's and the tests' spelling of an access: bytes as two hex digits, words as four.
TEST(PortOp, AccessTextNamesTheInstructionPortAndValue) {
    struct Case {
        PortOp op;
        std::uint16_t port;
        std::uint16_t value;
        const char* text;
    };
    const Case cases[] = {
        {PortOp::kInByte, 0x71, 0x3a, "inb 0x0071 0x3a"},
        {PortOp::kInByte, 0x296, 0x00, "inb 0x0296 0x00"},
        {PortOp::kInWord, 0x1808, 0x381b, "inw 0x1808 0x381b"},
        {PortOp::kOutByte, 0x2e, 0x87, "outb 0x002e 0x87"},
        {PortOp::kOutWord, 0x1808, 0x0001, "outw 0x1808 0x0001"},
        {PortOp::kOutWord, 0xffff, 0xffff, "outw 0xffff 0xffff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AccessText(c.op, c.port, c.value), c.text);
    }
}

}  // namespace
}  // namespace tarvo::hw
