// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/BiosSettings.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "TestImages.h"
#include "res/Ids.h"

namespace tarvo::settings {
namespace {

using namespace res;
using test::PatternImage;

// Two tests loop over this list: one checks that each command is recognised, the other that
// repeating it changes nothing more. A new BIOS command gets neither check until it is added here.
constexpr int kBiosCommands[] = {
    ID_LOGO_ENABLE,      ID_LOGO_DISABLE,     ID_LAN_DISABLED,      ID_LAN_ENABLED,
    ID_HDD_CARD_DISABLE, ID_HDD_CARD_ENABLE,  ID_MEM_CLOCK_DEFAULT, ID_MEM_CLOCK_DDR400,
    ID_MEM_CLOCK_DDR533, ID_MEM_CLOCK_DDR667, ID_MEM_CLOCK_DDR800,  ID_VGA_CLOCK_DEFAULT,
    ID_VGA_CLOCK_500,    ID_VGA_CLOCK_525,    ID_VGA_CLOCK_550,
};

// One byte's change under one command: before is planted at address in the image, and after is
// what must stand there once the command has run.
struct ByteCase {
    int command;
    int address;
    std::uint8_t before;
    std::uint8_t after;
};

// Each command changes exactly its byte, the rest of the image staying as it was.
TEST(BiosSettings, ChangeOnlyTheirOwnBits) {
    // Each command is tried on bytes with the neighbouring bits both set and clear, so a mask that
    // is too wide or too narrow shows. The logo is bit 0x40, set for enabled; LAN is 0x04 and the
    // HDD card 0x02, both set for disabled. A DDR command writes its code in the high nibble and 2
    // in the low two bits, keeping 0x0C: DDR667 turns 0xFF into 0x2E and 0x00 into 0x22. The
    // default only clears the low two bits.
    const ByteCase cases[] = {
        {ID_LOGO_ENABLE, 0x59, 0x00, 0x40},       {ID_LOGO_ENABLE, 0x59, 0x5F, 0x5F},
        {ID_LOGO_ENABLE, 0x59, 0x1F, 0x5F},       {ID_LOGO_DISABLE, 0x59, 0x5F, 0x1F},
        {ID_LOGO_DISABLE, 0x59, 0x40, 0x00},      {ID_LOGO_DISABLE, 0x59, 0xBF, 0xBF},
        {ID_LAN_DISABLED, 0xDB, 0x00, 0x04},      {ID_LAN_DISABLED, 0xDB, 0xFB, 0xFF},
        {ID_LAN_ENABLED, 0xDB, 0xFF, 0xFB},       {ID_LAN_ENABLED, 0xDB, 0x04, 0x00},
        {ID_HDD_CARD_DISABLE, 0xD4, 0x00, 0x02},  {ID_HDD_CARD_DISABLE, 0xD4, 0xFD, 0xFF},
        {ID_HDD_CARD_ENABLE, 0xD4, 0xFF, 0xFD},   {ID_HDD_CARD_ENABLE, 0xD4, 0x02, 0x00},
        {ID_MEM_CLOCK_DEFAULT, 0x81, 0xFF, 0xFC}, {ID_MEM_CLOCK_DDR400, 0x81, 0xFF, 0x0E},
        {ID_MEM_CLOCK_DDR533, 0x81, 0xFF, 0x1E},  {ID_MEM_CLOCK_DDR667, 0x81, 0xFF, 0x2E},
        {ID_MEM_CLOCK_DDR800, 0x81, 0xFF, 0x3E},  {ID_MEM_CLOCK_DEFAULT, 0x81, 0x00, 0x00},
        {ID_MEM_CLOCK_DDR400, 0x81, 0x00, 0x02},  {ID_MEM_CLOCK_DDR533, 0x81, 0x00, 0x12},
        {ID_MEM_CLOCK_DDR667, 0x81, 0x00, 0x22},  {ID_MEM_CLOCK_DDR800, 0x81, 0x00, 0x32},
        {ID_MEM_CLOCK_DEFAULT, 0x81, 0x32, 0x30},  // the old code stays
        {ID_MEM_CLOCK_DDR400, 0x81, 0x31, 0x02},
    };
    for (const ByteCase& c : cases) {
        // The command is streamed before std::hex and so prints in decimal. The byte is widened to
        // int because a std::uint8_t would print as a character.
        SCOPED_TRACE(testing::Message()
                     << "command " << c.command << " on 0x" << std::hex << int{c.before});
        hw::CmosImage image = PatternImage();
        image[c.address] = c.before;
        // Copied after the start byte is planted and before the command runs, so the two images
        // may differ at this one address only, and comparing them whole catches a stray write
        // anywhere else.
        hw::CmosImage expected = image;
        expected[c.address] = c.after;
        ApplyBiosSetting(c.command, image);
        EXPECT_EQ(image, expected);
    }
}

TEST(BiosSettings, VgaPresetsKeepTheOtherBitsOfTheHighByte) {
    struct Case {
        int command;
        std::uint8_t lowBefore, highBefore, lowAfter, highAfter;
    };
    // The clock is ten bits: 0xA0 holds the low eight and the bottom two bits of 0xA1 the rest.
    // The default is 0x1A9, or 425, so a high byte of 0xFE keeps its upper six bits and becomes
    // 0xFD. 525 is 0x20D, which turns 0xFF into 0xFE.
    const Case cases[] = {
        {ID_VGA_CLOCK_DEFAULT, 0x00, 0x00, 0xA9, 0x01},
        {ID_VGA_CLOCK_DEFAULT, 0x26, 0xFE, 0xA9, 0xFD},
        {ID_VGA_CLOCK_500, 0x00, 0xFC, 0xF4, 0xFD},
        {ID_VGA_CLOCK_500, 0xA9, 0x05, 0xF4, 0x05},
        {ID_VGA_CLOCK_525, 0xFF, 0xFF, 0x0D, 0xFE},
        {ID_VGA_CLOCK_550, 0x00, 0x00, 0x26, 0x02},
        {ID_VGA_CLOCK_550, 0x00, 0x81, 0x26, 0x82},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.command);
        hw::CmosImage image = PatternImage();
        image[0xA0] = c.lowBefore;
        image[0xA1] = c.highBefore;
        hw::CmosImage expected = image;
        expected[0xA0] = c.lowAfter;
        expected[0xA1] = c.highAfter;
        // A VGA preset changes the image but hands back no tree caption.
        EXPECT_FALSE(ApplyBiosSetting(c.command, image).has_value());
        EXPECT_EQ(image, expected);
    }
}

TEST(BiosSettings, OnOffCommandsReturnTheirCaption) {
    struct Case {
        int command;
        TreeItem item;
        const char* caption;
    };
    const Case cases[] = {
        {ID_LOGO_ENABLE, TreeItem::kLogo, "Full Screen Logo - [Enabled]"},
        {ID_LOGO_DISABLE, TreeItem::kLogo, "Full Screen Logo - [Disabled]"},
        {ID_LAN_DISABLED, TreeItem::kLan, "Onboard LAN - [Disabled]"},
        {ID_LAN_ENABLED, TreeItem::kLan, "Onboard LAN - [Enabled]"},
        {ID_HDD_CARD_DISABLE, TreeItem::kHddCard, "Onboard HDD Card - [Disabled]"},
        {ID_HDD_CARD_ENABLE, TreeItem::kHddCard, "Onboard HDD Card - [Enabled]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        hw::CmosImage image = PatternImage();
        const auto update = ApplyBiosSetting(c.command, image);
        // An assertion that stops the test here, since the lines below dereference the optional.
        ASSERT_TRUE(update.has_value());
        EXPECT_EQ(update->item, c.item);
        EXPECT_EQ(update->caption, c.caption);
    }
    // Memory and VGA clock commands are valid too, yet return nothing, so an empty result does not
    // mean that the command was refused.
    for (int command : {ID_MEM_CLOCK_DEFAULT, ID_MEM_CLOCK_DDR800, ID_VGA_CLOCK_525}) {
        hw::CmosImage image = PatternImage();
        EXPECT_FALSE(ApplyBiosSetting(command, image).has_value()) << command;
    }
}

// The tree built at the next start agrees with what the on/off commands announced.
TEST(BiosSettings, OnOffCaptionsMatchTheNextStart) {
    for (int command : {ID_LOGO_ENABLE, ID_LOGO_DISABLE, ID_LAN_DISABLED, ID_LAN_ENABLED,
                        ID_HDD_CARD_DISABLE, ID_HDD_CARD_ENABLE}) {
        hw::CmosImage image = PatternImage();
        const auto update = ApplyBiosSetting(command, image);
        ASSERT_TRUE(update.has_value());
        // The tree is built from the image the command has just changed, so the caption is read
        // back from the stored bits and not from the command.
        for (const TreeNode& node : BuildSettingsTree(image)) {
            if (node.item != update->item) {
                continue;
            }
            std::string caption = node.caption;
            if (node.item == TreeItem::kLan) {
                // The tree writes the LAN caption without spaces around the dash, so "-[" is
                // widened to " - [" before comparing. If the tree's text ever loses "-[", find
                // returns npos and replace throws, failing the test.
                caption.replace(caption.find("-["), 2, " - [");
            }
            EXPECT_EQ(caption, update->caption);
        }
    }
}

TEST(BiosSettings, RecognisesItsFifteenCommands) {
    for (int command : kBiosCommands) {
        EXPECT_TRUE(IsBiosSettingCommand(command)) << command;
    }
    // Zero and other menu commands, some of them clock items too, must be turned down by the
    // check, and applying one anyway must return nothing and leave the image alone.
    for (int command : {0, ID_VGA_CLOCK_MORE, ID_CPU_CLOCK_MORE, ID_LOGO_TITLE, ID_FAN_FULL,
                        ID_CPU_CLOCK_DEFAULT, ID_MEM_CLOCK_TITLE, ID_FILE_SAVE}) {
        EXPECT_FALSE(IsBiosSettingCommand(command)) << command;
        hw::CmosImage image = PatternImage();
        EXPECT_FALSE(ApplyBiosSetting(command, image).has_value());
        EXPECT_EQ(image, PatternImage()) << command;
    }
}

// Commands set their bits to fixed values and never toggle them; a toggle would undo itself on the
// second run and fail here.
TEST(BiosSettings, SameCommandTwiceEqualsOnce) {
    for (int command : kBiosCommands) {
        hw::CmosImage once = PatternImage();
        ApplyBiosSetting(command, once);
        hw::CmosImage twice = once;
        ApplyBiosSetting(command, twice);
        EXPECT_EQ(twice, once) << command;
    }
}

TEST(VgaClockMore, StartValueIgnoresTheForeignBits) {
    // 0xF4 is 244, and the low two bits of 0x05 add 1 × 256, giving 500; the 0x04 bit is not part
    // of the clock. Likewise 0xFD counts as 1, giving 511, and 0xFF as 3, giving 1023, the highest
    // value.
    EXPECT_EQ(VgaClockStartValue(test::ImageWith({{0xA0, 0xF4}, {0xA1, 0x05}})), 500);
    EXPECT_EQ(VgaClockStartValue(test::ImageWith({{0xA0, 0xFF}, {0xA1, 0xFD}})), 511);
    EXPECT_EQ(VgaClockStartValue(test::ImageWith({{0xA0, 0xFF}, {0xA1, 0xFF}})), 1023);
    EXPECT_EQ(VgaClockStartValue(test::ImageWith({})), 0);
}

// The 0x04 in the starting high byte lies outside the clock and must survive every store. 600 is
// 0x258, so the low byte becomes 0x58 and the high byte 0x04 | 0x02 = 0x06. 1024 needs an eleventh
// bit, which is dropped without spilling into the kept bits, so the stored clock is 0.
TEST(VgaClockMore, StoresTenBitsAndKeepsTheRest) {
    struct Case {
        int mhz;
        std::uint8_t low, high;
    };
    // Starting from 0xA0 = 0xF4, 0xA1 = 0x05.
    const Case cases[] = {
        {500, 0xF4, 0x05},  // confirmed untouched: nothing moves
        {600, 0x58, 0x06}, {999, 0xE7, 0x07}, {200, 0xC8, 0x04}, {1024, 0x00, 0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mhz);
        hw::CmosImage image = PatternImage();
        image[0xA0] = 0xF4;
        image[0xA1] = 0x05;
        hw::CmosImage expected = image;
        expected[0xA0] = c.low;
        expected[0xA1] = c.high;
        StoreVgaClock(image, c.mhz);
        EXPECT_EQ(image, expected);
    }
}

}  // namespace
}  // namespace tarvo::settings
