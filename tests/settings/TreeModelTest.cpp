// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/TreeModel.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "TestImages.h"
#include "settings/Readings.h"

namespace tarvo::settings {
namespace {

using test::ImageWith;

// Builds settings trees from small CMOS images, checks the captions they carry, and then checks
// the lookups that turn a caption back into help lines or a popup menu number. The two halves meet
// in the caption text: the tree writes it and the lookups go by how it begins, so a change of
// wording in one place can break the other. CaptionOf picks the caption of one item out of a built
// tree; if the item is missing it records a failure and returns an empty string, so the calling
// loop still runs its remaining cases.
std::string CaptionOf(const std::vector<TreeNode>& tree, TreeItem item) {
    for (const TreeNode& node : tree) {
        if (node.item == item) {
            return node.caption;
        }
    }
    ADD_FAILURE() << "item missing from the tree";
    return {};
}

// One byte set in an otherwise zero image, and the caption that the item must then have.
struct ByteCase {
    int address;
    std::uint8_t value;
    TreeItem item;
    const char* caption;
};

TEST(TreeCaptions, FollowTheCmosBytes) {
    // For address 0x81 a low nibble of zero gives Auto whatever the high nibble is, as 0xF0 shows.
    // Otherwise the high nibble selects the speed: 0x12 has 1 and gives DDR533, while 0x42 has 4,
    // beyond the last known value 3, and leaves the bare name. The other addresses are tested with
    // one bit alone and with the bit's complement: 0x04 and 0xFB for the LAN. A set bit means
    // Disabled for the LAN and the HDD card but Enabled for the logo.
    const ByteCase cases[] = {
        {0x81, 0x00, TreeItem::kMemClock, "Memory Clock-[Auto]"},
        {0x81, 0xF0, TreeItem::kMemClock, "Memory Clock-[Auto]"},
        {0x81, 0x02, TreeItem::kMemClock, "Memory Clock-[DDR400]"},
        {0x81, 0x0E, TreeItem::kMemClock, "Memory Clock-[DDR400]"},
        {0x81, 0x01, TreeItem::kMemClock, "Memory Clock-[DDR400]"},
        {0x81, 0x12, TreeItem::kMemClock, "Memory Clock-[DDR533]"},
        {0x81, 0x21, TreeItem::kMemClock, "Memory Clock-[DDR667]"},
        {0x81, 0x33, TreeItem::kMemClock, "Memory Clock-[DDR800]"},
        {0x81, 0x42, TreeItem::kMemClock, "Memory Clock"},
        {0x81, 0xFF, TreeItem::kMemClock, "Memory Clock"},
        {0xDB, 0x04, TreeItem::kLan, "Onboard LAN-[Disabled]"},
        {0xDB, 0xFF, TreeItem::kLan, "Onboard LAN-[Disabled]"},
        {0xDB, 0x00, TreeItem::kLan, "Onboard LAN-[Enabled]"},
        {0xDB, 0xFB, TreeItem::kLan, "Onboard LAN-[Enabled]"},
        {0x59, 0x40, TreeItem::kLogo, "Full Screen Logo - [Enabled]"},
        {0x59, 0xFF, TreeItem::kLogo, "Full Screen Logo - [Enabled]"},
        {0x59, 0x00, TreeItem::kLogo, "Full Screen Logo - [Disabled]"},
        {0x59, 0xBF, TreeItem::kLogo, "Full Screen Logo - [Disabled]"},
        {0xD4, 0x02, TreeItem::kHddCard, "Onboard HDD Card - [Disabled]"},
        {0xD4, 0xFF, TreeItem::kHddCard, "Onboard HDD Card - [Disabled]"},
        {0xD4, 0x00, TreeItem::kHddCard, "Onboard HDD Card - [Enabled]"},
        {0xD4, 0xFD, TreeItem::kHddCard, "Onboard HDD Card - [Enabled]"},
    };
    for (const ByteCase& c : cases) {
        // std::hex stays in force for the rest of the message, so the value prints in hex too. The
        // int{} is needed because a std::uint8_t would print as a character.
        SCOPED_TRACE(testing::Message()
                     << "byte 0x" << std::hex << c.address << " = 0x" << int{c.value});
        EXPECT_EQ(CaptionOf(BuildSettingsTree(ImageWith({{c.address, c.value}})), c.item),
                  c.caption);
    }
}

TEST(TreeCaptions, VgaClockFromTenBits) {
    struct Case {
        std::uint8_t low;
        std::uint8_t high;
        const char* caption;
    };
    // The low byte gives bits 0 to 7 and the two lowest bits of the high byte give bits 8 and 9.
    // 0xA9 with 0x01 is 0x1A9, or 425; 0xFF with 0xFD keeps only the 1 of 0xFD and gives 0x1FF, or
    // 511, which shows that the upper six bits are ignored.
    const Case cases[] = {
        {0xA9, 0x01, "VGA OverClock - [425MHz]"},
        {0xFF, 0xFD, "VGA OverClock - [511MHz]"},
        {0x00, 0x00, "VGA OverClock - [0MHz]"},
        {0xFF, 0x03, "VGA OverClock - [1023MHz]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        const auto tree = BuildSettingsTree(ImageWith({{0xA0, c.low}, {0xA1, c.high}}));
        EXPECT_EQ(CaptionOf(tree, TreeItem::kVgaClock), c.caption);
    }
}

TEST(SettingsTree, InsertionOrderParentsAndCaptions) {
    // Address 0xD4 is left at zero, which is why the HDD card is expected as Enabled below.
    const auto tree = BuildSettingsTree(
        ImageWith({{0x59, 0x40}, {0x81, 0x12}, {0xDB, 0x04}, {0xA0, 0xA9}, {0xA1, 0x01}}));
    // The padding blanks belong to the caption and are compared exactly.
    const std::string title = std::string(13, ' ') + "PZ MCP61 Motherboard" + std::string(9, ' ');
    // The parent counts only when root is false; root rows repeat their own item there as a
    // filler.
    struct Expected {
        TreeItem item;
        bool root;
        TreeItem parent;
        std::string caption;
    };
    using enum TreeItem;
    // The rows stand in the order of the built vector, each child after its group. Spelling and
    // trailing blanks must match to the character.
    const Expected expected[] = {
        {kTitle, true, kTitle, title},
        {kFirstGroup, true, kFirstGroup, "BIOS Features"},
        {kLogo, false, kFirstGroup, "Full Screen Logo - [Enabled]"},
        {kChipsetGroup, true, kChipsetGroup, "Advance Chipset Feature "},
        {kMemClock, false, kChipsetGroup, "Memory Clock-[DDR533]"},
        {kPeripheralGroup, true, kPeripheralGroup, "Interated Peripherals"},
        {kLan, false, kPeripheralGroup, "Onboard LAN-[Disabled]"},
        {kHddCard, false, kPeripheralGroup, "Onboard HDD Card - [Enabled]"},
        {kMonitorGroup, true, kMonitorGroup, "Hardware Monitor"},
        {kCpuTemp, false, kMonitorGroup, "CPU Temperature"},
        {kFan, false, kMonitorGroup, "CPU Fan Speed"},
        {kCpuVolt, false, kMonitorGroup, "CPU Voltage"},
        {kMemVolt, false, kMonitorGroup, "Memory Voltage"},
        {kChipsetVolt, false, kMonitorGroup, "Chipset Voltage"},
        {kV12, false, kMonitorGroup, "+12V Voltage"},
        {kOverClockGroup, true, kOverClockGroup, "OverClock"},
        {kCpuClock, false, kOverClockGroup, "CPU OverClock"},
        {kVgaClock, false, kOverClockGroup, "VGA OverClock - [425MHz]"},
    };
    // This has to stop the test on a mismatch, because the loop runs to the tree's size and would
    // index past the end of the expected rows if the tree were longer.
    ASSERT_EQ(tree.size(), std::size(expected));
    for (std::size_t i = 0; i < tree.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "node " << i << ": " << expected[i].caption);
        EXPECT_EQ(tree[i].item, expected[i].item);
        EXPECT_EQ(tree[i].root, expected[i].root);
        if (!expected[i].root) {
            EXPECT_EQ(tree[i].parent, expected[i].parent);
        }
        EXPECT_EQ(tree[i].caption, expected[i].caption);
    }
}

// Whatever the bytes hold, each item of the built tree opens its own menu, and items without one
// open none.
TEST(SettingsTree, EveryStartupCaptionOpensItsItemsMenu) {
    // All bits clear, mixed bits and all bits set drive the captions into different forms. In the
    // pattern image address 0x81 holds 0x81 ^ 0x5A = 0xDB, whose high nibble has no speed, so the
    // bare "Memory Clock" is tried as well.
    const hw::CmosImage images[] = {ImageWith({}), test::PatternImage(), [] {
                                        hw::CmosImage all;
                                        all.fill(0xFF);
                                        return all;
                                    }()};
    for (const hw::CmosImage& image : images) {
        for (const TreeNode& node : BuildSettingsTree(image)) {
            SCOPED_TRACE(node.caption);
            // Zero stands for no menu and stays in place for the title, the groups and the items
            // that only show a value.
            int menu = 0;
            // The expected menu is chosen by item while PopupMenuFor sees only the caption, so a
            // caption that leads to another item's menu fails here.
            switch (node.item) {
                case TreeItem::kLogo:
                    menu = 130;
                    break;
                case TreeItem::kCpuClock:
                    menu = 131;
                    break;
                case TreeItem::kCpuVolt:
                    menu = 133;
                    break;
                case TreeItem::kVgaClock:
                    menu = 134;
                    break;
                case TreeItem::kLan:
                    menu = 135;
                    break;
                case TreeItem::kFan:
                    menu = 136;
                    break;
                case TreeItem::kMemVolt:
                    menu = 137;
                    break;
                case TreeItem::kChipsetVolt:
                    menu = 138;
                    break;
                case TreeItem::kHddCard:
                    menu = 139;
                    break;
                case TreeItem::kMemClock:
                    menu = 140;
                    break;
                default:
                    break;
            }
            EXPECT_EQ(PopupMenuFor(node.caption), menu);
        }
    }
}

// The three help lines expected for a caption; an empty string means that the line stays blank.
struct HelpCase {
    const char* caption;
    const char* line1;
    const char* line2;
    const char* line3;
};

TEST(HelpLines, ChosenByTheCaptionsBeginning) {
    // Names count only at the very start, in the exact case and in full: a leading blank, "cpu
    // voltage" and "Memory Clo" all find nothing. What follows the name is free, so "Onboard
    // LAN-[" and "Onboard LAN - [" get the same help. "OverClock" has its own entry, and "CPU
    // OverClock" must not fall into it.
    const HelpCase cases[] = {
        {"Full Screen Logo - [Disabled]", "To Enable/Disable Full Screen Logo.",
         "Need Computer Restart.", ""},
        {"Memory Clock-[DDR400]", "To Change Memory Clock.", "Need Computer Restart.",
         "Right Click To Change Memory Clock."},
        {"Memory Clock", "To Change Memory Clock.", "Need Computer Restart.",
         "Right Click To Change Memory Clock."},
        {"Onboard LAN-[Enabled]", "To Enable/Disable Onboard LAN Chip.", "Need Computer Restart.",
         "Right Click To Enable/Disable LAN Chip."},
        {"Onboard LAN - [Enabled]", "To Enable/Disable Onboard LAN Chip.", "Need Computer Restart.",
         "Right Click To Enable/Disable LAN Chip."},
        {"Hardware Monitor", "Voltage/Temperature/Fan Speed.", "", ""},
        {"OverClock", "CPU,VGA OverClock.", "", ""},
        {"CPU Temperature - [45 Degree]", "Current CPU Temperature.", "", ""},
        {"CPU Voltage", "Current CPU Voltage", "Right Click To Change CPU Voltage.", ""},
        {"CPU Voltage - [1350 mv]", "Current CPU Voltage", "Right Click To Change CPU Voltage.",
         ""},
        {"Memory Voltage - [2640 mv]", "Current DRAM Voltage", "Right Click To Change DRAM Voltage",
         ""},
        {"Chipset Voltage - [1600 mv]", "Current Chipset Voltage.",
         "Right Clock To Change This Voltage.", ""},
        {"CPU Fan Speed - [0 RPM]", "Current CPU Fan Speed", "Right Clock To Control Fan Speed.",
         ""},
        {"CPU OverClock - [200MHz]", "CPU Current Frequency.",
         "Right Click to Change CPU Frequency.", ""},
        {"VGA OverClock - [425MHz]", "Current VGA Core Frequency.", "Right Click To Change It.",
         "Need Computer Restart."},
        // Captions that begin with no name of the table.
        {"", "", "", ""},
        {"             PZ MCP61 Motherboard         ", "", "", ""},
        {"BIOS Features", "", "", ""},
        {"Advance Chipset Feature ", "", "", ""},
        {"Interated Peripherals", "", "", ""},
        {"+12V Voltage", "", "", ""},
        {"+12V Voltage - [12038 mv]", "", "", ""},
        {"Onboard HDD Card - [Enabled]", "", "", ""},
        {" CPU Voltage", "", "", ""},
        {"cpu voltage", "", "", ""},
        {"CPU VOLTAGE - [1350 mv]", "", "", ""},
        {"Memory Clo", "", "", ""},
    };
    for (const HelpCase& c : cases) {
        // The quotes make an empty caption or a leading blank visible in the failure message.
        SCOPED_TRACE(testing::Message() << '"' << c.caption << '"');
        const HelpLines lines = HelpLinesFor(c.caption);
        EXPECT_EQ(lines.line1, c.line1);
        EXPECT_EQ(lines.line2, c.line2);
        EXPECT_EQ(lines.line3, c.line3);
    }
}

TEST(PopupMenus, ChosenByTheCaptionsBeginning) {
    struct Case {
        const char* caption;
        int menu;
    };
    // Help and menus do not cover the same captions: the HDD card has a menu but no help, while
    // "CPU Temperature", "Hardware Monitor" and "OverClock" have help but no menu, which is 0.
    const Case cases[] = {
        {"Full Screen Logo - [Enabled]", 130},
        {"Onboard LAN-[Enabled]", 135},
        {"Onboard LAN - [Disabled]", 135},
        {"Onboard HDD Card - [Disabled]", 139},
        {"CPU OverClock", 131},
        {"CPU OverClock - [209MHz]", 131},
        {"VGA OverClock - [0MHz]", 134},
        {"CPU Fan Speed - [2596 RPM]", 136},
        {"CPU Voltage - [1350 mv]", 133},
        {"Memory Clock", 140},
        {"Memory Clock-[Auto]", 140},
        {"Memory Voltage - [4080 mv]", 137},
        {"Chipset Voltage", 138},
        {"", 0},
        {"CPU Temperature - [255 Degree]", 0},
        {"+12V Voltage - [13464 mv]", 0},
        {"Hardware Monitor", 0},
        {"OverClock", 0},
        {"BIOS Features", 0},
        {"Advance Chipset Feature ", 0},
        {"Interated Peripherals", 0},
        {" Onboard LAN", 0},
        {"onboard lan", 0},
        {"Full Screen Log", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.caption << '"');
        EXPECT_EQ(PopupMenuFor(c.caption), c.menu);
    }
}

// INT_MIN is the hard case for number formatting, since its magnitude does not fit in an int and
// plain negation would overflow.
TEST(CaptionText, DecimalAndValueForms) {
    // Readings are written as plain base-10 numbers, a minus sign when negative.
    EXPECT_EQ(ReadingsCsvLine("t", {0, 24606, -7, INT_MIN, 1, 1, 1}),
              "t,0,24606,-7,-2147483648,1,1,1\n");
    // ValueCaption supplies the " - [" itself, but the closing bracket comes with the last
    // argument, together with the unit and its leading blank. The result has blanks around the
    // dash, unlike the tree's "Onboard LAN-[Enabled]", so the lookups must accept both forms.
    EXPECT_EQ(ValueCaption("CPU Voltage", "1350", " mv]"), "CPU Voltage - [1350 mv]");
    EXPECT_EQ(ValueCaption("Onboard LAN", "Enabled", "]"), "Onboard LAN - [Enabled]");
}

}  // namespace
}  // namespace tarvo::settings
