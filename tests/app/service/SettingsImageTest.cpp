// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/SettingsImage.h"
#include "settings/BiosStatus.h"
#include "settings/TreeModel.h"

namespace tarvo::app {
namespace {

std::vector<std::string> Captions(const hw::CmosImage& image) {
    std::vector<std::string> captions;
    for (const settings::TreeNode& node : settings::BuildSettingsTree(image)) {
        captions.push_back(node.caption);
    }
    return captions;
}

// What the window's image shows (the tree, the settings as the service would give them) is what
// the chip's image shows, for chips the firmware left in any state.
void ExpectSameView(const hw::CmosImage& chip) {
    const std::vector<settings::BiosStatusRow> rows = settings::BiosStatus(chip);
    const hw::CmosImage window = ImageOfSettings(rows);
    EXPECT_EQ(Captions(window), Captions(chip));
    const std::vector<settings::BiosStatusRow> again = settings::BiosStatus(window);
    ASSERT_EQ(again.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(again[i].key, rows[i].key);
        EXPECT_EQ(again[i].text, rows[i].text) << rows[i].key;
        EXPECT_EQ(again[i].value, rows[i].value) << rows[i].key;
    }
}

TEST(SettingsImageTest, TheFactoryChipAndEachSettingAtEitherEnd) {
    hw::CmosImage chip{};
    ExpectSameView(chip);
    chip.fill(0xFF);
    ExpectSameView(chip);
    // Each byte that holds a setting at each value, the others as the factory leaves them.
    for (const std::uint8_t address : {0x59, 0x81, 0xA0, 0xA1, 0xD4, 0xD8, 0xD9, 0xDB}) {
        for (int value = 0; value < 256; ++value) {
            hw::CmosImage one{};
            one[address] = static_cast<std::uint8_t>(value);
            SCOPED_TRACE(testing::Message() << "byte " << int(address) << " = " << value);
            ExpectSameView(one);
        }
    }
}

TEST(SettingsImageTest, SeededRandomChips) {
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        hw::CmosImage chip{};
        for (auto& b : chip) {
            b = static_cast<std::uint8_t>(byte(random));
        }
        SCOPED_TRACE(round);
        ExpectSameView(chip);
        if (HasFailure()) {
            return;
        }
    }
}

}  // namespace
}  // namespace tarvo::app
