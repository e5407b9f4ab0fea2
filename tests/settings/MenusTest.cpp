// SPDX-License-Identifier: GPL-3.0-or-later
#include "res/Menus.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "res/Ids.h"
#include "settings/BiosSettings.h"
#include "settings/CpuClock.h"
#include "settings/VoltageFan.h"

namespace tarvo::res {
namespace {

// Checks the popup menus and the menu bar against literal texts and command numbers, and then
// checks that the menus and the settings layer agree on the commands. The expected table spells
// out numbers instead of the ID constants, so a changed constant shows up as a failure. The last
// two tests use no such table: they try every command from 0 to 65535 on the settings predicates
// and compare the result with what the menus offer and with the published command lists.
struct ExpectedChoice {
    std::string text;
    int command;
    bool grayed = false;
};

// The subject is the heading of a popup, expected grayed in every menu, so only the name and the
// choices carry a flag of their own. A subject command need not be unique: menus 133 and 136 both
// use 32780.
struct ExpectedPopup {
    int id;
    std::string name;
    bool nameGrayed;
    std::string subject;
    int subjectCommand;
    std::vector<ExpectedChoice> choices;
};

const std::vector<ExpectedPopup>& ExpectedPopups() {
    // The order matters, because the test compares popup and expectation by position. The 1500mv
    // entry is the one choice that is grayed, and it carries command 0.
    static const std::vector<ExpectedPopup> popups = {
        {130,
         "Full Logo菜单",
         false,
         "Full Screen Logo",
         32829,
         {{"Enable", 32771}, {"Disable", 32772}}},
        {131,
         "CPU超频菜单",
         false,
         "CPU OverClock",
         32826,
         {{"Default", 32817},
          {"205MHz", 32812},
          {"210MHz", 32813},
          {"220MHz", 32814},
          {"240MHz", 32815},
          {"280MHz", 32816},
          {"More...", 32775}}},
        {133,
         "CPU电压控制菜单",
         false,
         "CPU Voltage Control",
         32780,
         {{"Default", 32799},
          {"1550mv", 32790},
          {"1525mv", 32791},
          {"1500mv", 0, true},
          {"1475mv", 32792},
          {"1450mv", 32785},
          {"1425mv", 32786},
          {"1400mv", 32787},
          {"1375mv", 32788},
          {"1350mv", 32789},
          {"1325mv", 32793},
          {"1300mv", 32794},
          {"1275mv", 32795},
          {"1250mv", 32796},
          {"1225mv", 32797},
          {"1200mv", 32798}}},
        {134,
         "VGA超频菜单",
         false,
         "VGA OverClock",
         32831,
         {{"Default", 32818},
          {"500MHz", 32823},
          {"525MHz", 32824},
          {"550MHz", 32825},
          {"More..", 32781}}},
        {135,
         "LAN菜单",
         false,
         "Onboard LAN Control",
         32782,
         {{"Disabled", 32783}, {"Enabled", 32784}}},
        {136,
         "风扇控制菜单",
         false,
         "CPU Fan Control",
         32780,
         {{"Full Speed", 32776},
          {"High Speed", 32777},
          {"Middle Speed", 32778},
          {"Low Speed", 32779}}},
        {137,
         "内存电压控制",
         true,
         "Memory Voltage",
         32828,
         {{"Default", 32800},
          {"+20mv", 32801},
          {"+40mv", 32802},
          {"+60mv", 32803},
          {"+80mv", 32804},
          {"+100mv", 32805},
          {"+120mv", 32806},
          {"+140mv", 32807}}},
        {138,
         "芯片组电压控制",
         false,
         "Chipset Voltage",
         32827,
         {{"Default", 32808}, {"+20mv", 32809}, {"+40mv", 32810}, {"+60mv", 32811}}},
        {139,
         "ISA ROM控制",
         false,
         "HD Restore Card Control",
         32821,
         {{"Disable", 32819}, {"Enable", 32820}}},
        {140,
         "Memory Clock",
         false,
         "Memory Clock",
         32833,
         {{"Default", 32832},
          {"DDR400", 32834},
          {"DDR533", 32835},
          {"DDR667", 32836},
          {"DDR800", 32837}}},
    };
    return popups;
}

// Uses EXPECT checks only, so one wrong item does not stop the rest from being compared. The
// failure lines point here, which is why callers in loops set a SCOPED_TRACE to name the menu and
// choice.
void ExpectCommand(const MenuItem& item, const std::string& text, int command, bool grayed) {
    EXPECT_EQ(item.kind, MenuItem::Kind::kCommand);
    EXPECT_EQ(std::string(item.text), text);
    EXPECT_EQ(item.command, command);
    EXPECT_EQ(item.grayed, grayed);
}

TEST(Menus, PopupsHoldSubjectSeparatorAndChoicesInOrder) {
    const auto popups = PopupMenus();
    const auto& expected = ExpectedPopups();
    // Has to be an ASSERT, since the loop indexes the expected table with the positions of the
    // real one.
    ASSERT_EQ(popups.size(), expected.size());
    for (std::size_t p = 0; p < popups.size(); ++p) {
        const PopupMenu& popup = popups[p];
        const ExpectedPopup& want = expected[p];
        SCOPED_TRACE(testing::Message() << "menu " << want.id);
        EXPECT_EQ(popup.id, want.id);
        EXPECT_EQ(std::string(popup.name), want.name);
        EXPECT_EQ(popup.nameGrayed, want.nameGrayed);
        // The 2 stands for the subject and the separator, which come before the choices; the
        // choice at i is therefore item 2 + i.
        ASSERT_EQ(popup.items.size(), 2 + want.choices.size());
        ExpectCommand(popup.items[0], want.subject, want.subjectCommand, true);
        EXPECT_EQ(popup.items[1].kind, MenuItem::Kind::kSeparator);
        EXPECT_EQ(popup.items[1].command, 0);
        for (std::size_t i = 0; i < want.choices.size(); ++i) {
            SCOPED_TRACE(want.choices[i].text);
            ExpectCommand(popup.items[2 + i], want.choices[i].text, want.choices[i].command,
                          want.choices[i].grayed);
        }
        // Compares addresses, not contents: the lookup must return the very element that
        // PopupMenus exposes, so both have to share one lasting table.
        EXPECT_EQ(FindPopupMenu(want.id), &popup);
    }
}

TEST(Menus, FindPopupMenuKnowsOnlyThePopups) {
    // 129 and 141 lie just outside the ids in use, 132 is the gap between 131 and 133, and 32780
    // is a command, not a menu id.
    for (int id : {0, 129, 132, 141, 32780}) {
        EXPECT_EQ(FindPopupMenu(id), nullptr) << id;
    }
}

TEST(Menus, MainMenuBar) {
    const auto bar = MainMenuBar();
    ASSERT_EQ(bar.size(), 2u);
    EXPECT_EQ(std::string(bar[0].name), "File");
    ASSERT_EQ(bar[0].items.size(), 3u);
    ExpectCommand(bar[0].items[0], "&Save", ID_FILE_SAVE, false);
    EXPECT_EQ(bar[0].items[1].kind, MenuItem::Kind::kSeparator);
    ExpectCommand(bar[0].items[2], "E&xit", ID_FILE_EXIT, false);
    EXPECT_EQ(bar[0].items[2].command, 32773);
    EXPECT_EQ(std::string(bar[1].name), "About");
    ASSERT_EQ(bar[1].items.size(), 1u);
    ExpectCommand(bar[1].items[0], "About Quenby...", 32822, false);
    EXPECT_EQ(ID_FILE_SAVE, 32838);
}

// The choices of the popups and the commands the settings layer runs are the same set, each
// command behind exactly one choice; a subject item reaches nothing.
TEST(Menus, EveryChoiceReachesExactlyOneCommand) {
    // Adds up how many handlers claim a command, each bool counting as 0 or 1, so a result of 2
    // reveals a command claimed twice. The two More commands are counted by hand because they have
    // no preset target. A new group of commands has to be added here too.
    const auto handled = [](int command) {
        return settings::IsBiosSettingCommand(command) + settings::IsVoltageFanCommand(command) +
               settings::CpuClockPresetTarget(command).has_value() +
               (command == ID_CPU_CLOCK_MORE) + (command == ID_VGA_CLOCK_MORE);
    };
    std::multiset<int> chosen;
    for (const PopupMenu& popup : PopupMenus()) {
        SCOPED_TRACE(testing::Message() << "menu " << popup.id);
        EXPECT_EQ(handled(popup.items[0].command), 0);
        // Skips the subject and the separator. The span must hold at least two items for this,
        // which the test of the popup layout checks.
        for (const MenuItem& item : popup.items.subspan(2)) {
            SCOPED_TRACE(item.text);
            // A grayed choice must carry command 0 and stays out of the set, as no handler runs
            // it.
            if (item.grayed) {
                EXPECT_EQ(item.command, 0);
                continue;
            }
            EXPECT_EQ(handled(item.command), 1);
            chosen.insert(item.command);
        }
    }
    // Each runnable command goes in once, while chosen keeps duplicates. Equality therefore fails
    // for a command that no menu offers as well as for one offered by two choices.
    std::multiset<int> runnable;
    for (int command = 0; command < 65536; ++command) {
        if (handled(command) > 0) {
            runnable.insert(command);
        }
    }
    EXPECT_EQ(chosen, runnable);
    // The popups list 55 choices, and the grayed 1500mv is not counted. This total has to change
    // along with the menus.
    EXPECT_EQ(chosen.size(), 54u);
}

// The lists the window binds its handlers from name exactly the commands that each settings
// table runs, each once.
TEST(Menus, CommandListsMatchTheCommandsRun) {
    struct Group {
        const char* name;
        std::vector<int> listed;
        // A plain function pointer is enough for all groups, because the lambda of the clock
        // presets captures nothing and converts to one.
        bool (*runs)(int);
    };
    const Group groups[] = {
        {"BIOS settings", settings::BiosSettingCommands(), settings::IsBiosSettingCommand},
        {"voltage and fan", settings::VoltageFanCommands(), settings::IsVoltageFanCommand},
        {"CPU clock presets", settings::CpuClockPresetCommands(),
         [](int command) { return settings::CpuClockPresetTarget(command).has_value(); }},
    };
    for (const Group& group : groups) {
        SCOPED_TRACE(group.name);
        // A multiset keeps repeats, so a command listed twice differs from the single entry that
        // the scan below produces.
        const std::multiset<int> listed(group.listed.begin(), group.listed.end());
        std::multiset<int> run;
        for (int command = 0; command < 65536; ++command) {
            if (group.runs(command)) {
                run.insert(command);
            }
        }
        EXPECT_EQ(listed, run);
    }
}

}  // namespace
}  // namespace tarvo::res
