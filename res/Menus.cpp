// SPDX-License-Identifier: GPL-3.0-or-later
#include "res/Menus.h"

#include <algorithm>

#include "res/Ids.h"

namespace tarvo::res {

namespace {

// Holds the texts and command numbers of the window's menus as constant tables, and hands them out
// read-only. Choice and Subject build the items, which differ in the last flag: true marks one
// that cannot be chosen. The items form one array per menu, and each row of kPopupMenus or
// kMainMenuBar ties such an array to a number and a name. Callers walk a whole table through
// PopupMenus or MainMenuBar, or fetch one popup by its number with FindPopupMenu.
constexpr MenuItem Choice(const char* text, int command) {
    return {MenuItem::Kind::kCommand, text, command, false};
}

// The first item of every popup repeats its subject; its number reaches no handler.
constexpr MenuItem Subject(const char* text, int command) {
    return {MenuItem::Kind::kCommand, text, command, true};
}

// Shared by the popups and the File menu. Its command 0 stands for no command, as it does for the
// 1500 mV marker.
constexpr MenuItem kSeparator{MenuItem::Kind::kSeparator, "", 0, false};

// Each popup follows the same pattern: subject, separator, then the choices in the order shown.
// Label and command are paired by hand, so a new entry needs both here and its number in Ids.h.
constexpr MenuItem kLogoItems[] = {
    Subject("Full Screen Logo", ID_LOGO_TITLE),
    kSeparator,
    Choice("Enable", ID_LOGO_ENABLE),
    Choice("Disable", ID_LOGO_DISABLE),
};

// The formatter sets two items to a line; the menu order runs left to right, then down.
constexpr MenuItem kCpuClockItems[] = {
    Subject("CPU OverClock", ID_CPU_CLOCK_TITLE), kSeparator,
    Choice("Default", ID_CPU_CLOCK_DEFAULT),      Choice("205MHz", ID_CPU_CLOCK_205),
    Choice("210MHz", ID_CPU_CLOCK_210),           Choice("220MHz", ID_CPU_CLOCK_220),
    Choice("240MHz", ID_CPU_CLOCK_240),           Choice("280MHz", ID_CPU_CLOCK_280),
    Choice("More...", ID_CPU_CLOCK_MORE),
};

// The regulator has no code for 1500 mV between those of 1525 and 1475 mV, so that entry stays in
// the list as a marker that cannot be chosen.
constexpr MenuItem kCpuVoltageItems[] = {
    Subject("CPU Voltage Control", ID_CPU_VOLTAGE_TITLE),
    kSeparator,
    Choice("Default", ID_CPU_VOLTAGE_DEFAULT),
    Choice("1550mv", ID_CPU_VOLTAGE_1550),
    Choice("1525mv", ID_CPU_VOLTAGE_1525),
    Subject("1500mv", 0),
    Choice("1475mv", ID_CPU_VOLTAGE_1475),
    Choice("1450mv", ID_CPU_VOLTAGE_1450),
    Choice("1425mv", ID_CPU_VOLTAGE_1425),
    Choice("1400mv", ID_CPU_VOLTAGE_1400),
    Choice("1375mv", ID_CPU_VOLTAGE_1375),
    Choice("1350mv", ID_CPU_VOLTAGE_1350),
    Choice("1325mv", ID_CPU_VOLTAGE_1325),
    Choice("1300mv", ID_CPU_VOLTAGE_1300),
    Choice("1275mv", ID_CPU_VOLTAGE_1275),
    Choice("1250mv", ID_CPU_VOLTAGE_1250),
    Choice("1225mv", ID_CPU_VOLTAGE_1225),
    Choice("1200mv", ID_CPU_VOLTAGE_1200),
};

constexpr MenuItem kVgaClockItems[] = {
    Subject("VGA OverClock", ID_VGA_CLOCK_TITLE), kSeparator,
    Choice("Default", ID_VGA_CLOCK_DEFAULT),      Choice("500MHz", ID_VGA_CLOCK_500),
    Choice("525MHz", ID_VGA_CLOCK_525),           Choice("550MHz", ID_VGA_CLOCK_550),
    Choice("More..", ID_VGA_CLOCK_MORE),
};

// Disabled stands first here, whereas the logo popup starts with Enable. Code should go by the
// command, not by the position in the list.
constexpr MenuItem kLanItems[] = {
    Subject("Onboard LAN Control", ID_LAN_TITLE),
    kSeparator,
    Choice("Disabled", ID_LAN_DISABLED),
    Choice("Enabled", ID_LAN_ENABLED),
};

// The subject carries the same number as that of the CPU voltage popup, so a command number alone
// does not tell these two subjects apart.
constexpr MenuItem kFanItems[] = {
    Subject("CPU Fan Control", ID_FAN_TITLE), kSeparator,
    Choice("Full Speed", ID_FAN_FULL),        Choice("High Speed", ID_FAN_HIGH),
    Choice("Middle Speed", ID_FAN_MIDDLE),    Choice("Low Speed", ID_FAN_LOW),
};

// The labels are offsets, not absolute voltages, in steps of 20 mV up to +140.
constexpr MenuItem kMemVoltageItems[] = {
    Subject("Memory Voltage", ID_MEM_VOLTAGE_TITLE),
    kSeparator,
    Choice("Default", ID_MEM_VOLTAGE_DEFAULT),
    Choice("+20mv", ID_MEM_VOLTAGE_20),
    Choice("+40mv", ID_MEM_VOLTAGE_40),
    Choice("+60mv", ID_MEM_VOLTAGE_60),
    Choice("+80mv", ID_MEM_VOLTAGE_80),
    Choice("+100mv", ID_MEM_VOLTAGE_100),
    Choice("+120mv", ID_MEM_VOLTAGE_120),
    Choice("+140mv", ID_MEM_VOLTAGE_140),
};

// Same offsets as the memory voltages but ending at +60, with command numbers of its own: +20 is
// 32809 here and 32801 there.
constexpr MenuItem kChipsetVoltageItems[] = {
    Subject("Chipset Voltage", ID_CHIPSET_VOLTAGE_TITLE),
    kSeparator,
    Choice("Default", ID_CHIPSET_VOLTAGE_DEFAULT),
    Choice("+20mv", ID_CHIPSET_VOLTAGE_20),
    Choice("+40mv", ID_CHIPSET_VOLTAGE_40),
    Choice("+60mv", ID_CHIPSET_VOLTAGE_60),
};

constexpr MenuItem kHddCardItems[] = {
    Subject("HD Restore Card Control", ID_HDD_CARD_TITLE),
    kSeparator,
    Choice("Disable", ID_HDD_CARD_DISABLE),
    Choice("Enable", ID_HDD_CARD_ENABLE),
};

// The subject's number lies among those of the choices, so only the flag set by Subject sets it
// apart.
constexpr MenuItem kMemClockItems[] = {
    Subject("Memory Clock", ID_MEM_CLOCK_TITLE), kSeparator,
    Choice("Default", ID_MEM_CLOCK_DEFAULT),     Choice("DDR400", ID_MEM_CLOCK_DDR400),
    Choice("DDR533", ID_MEM_CLOCK_DDR533),       Choice("DDR667", ID_MEM_CLOCK_DDR667),
    Choice("DDR800", ID_MEM_CLOCK_DDR800),
};

// The popup names are never shown; they are kept as the resources name them.
constexpr PopupMenu kPopupMenus[] = {
    {IDR_MENU_LOGO, "Full Logo菜单", false, kLogoItems},
    {IDR_MENU_CPU_CLOCK, "CPU超频菜单", false, kCpuClockItems},
    {IDR_MENU_CPU_VOLTAGE, "CPU电压控制菜单", false, kCpuVoltageItems},
    {IDR_MENU_VGA_CLOCK, "VGA超频菜单", false, kVgaClockItems},
    {IDR_MENU_LAN, "LAN菜单", false, kLanItems},
    {IDR_MENU_FAN, "风扇控制菜单", false, kFanItems},
    {IDR_MENU_MEM_VOLTAGE, "内存电压控制", true, kMemVoltageItems},
    {IDR_MENU_CHIPSET_VOLTAGE, "芯片组电压控制", false, kChipsetVoltageItems},
    {IDR_MENU_HDD_CARD, "ISA ROM控制", false, kHddCardItems},
    {IDR_MENU_MEM_CLOCK, "Memory Clock", false, kMemClockItems},
};

// The ampersand marks the next letter as the keyboard mnemonic: S for Save, x for Exit.
constexpr MenuItem kFileItems[] = {
    Choice("&Save", ID_FILE_SAVE),
    kSeparator,
    Choice("E&xit", ID_FILE_EXIT),
};

constexpr MenuItem kAboutItems[] = {
    Choice("About Quenby...", ID_ABOUT),
};

// These menus have no resource number, hence 0. They are not in kPopupMenus, so FindPopupMenu(0)
// finds nothing.
constexpr PopupMenu kMainMenuBar[] = {
    {0, "File", false, kFileItems},
    {0, "About", false, kAboutItems},
};

}  // namespace

// The span refers to a constant table that lives as long as the program, so callers may keep it.
std::span<const PopupMenu> PopupMenus() {
    return kPopupMenus;
}

// Searches the rows in order by their number: 135 gives the LAN popup, while 132, a dialog's
// number, gives nullptr. The result points into the constant table, so the caller must check it
// for null and must not free it.
const PopupMenu* FindPopupMenu(int id) {
    const auto it = std::ranges::find(kPopupMenus, id, &PopupMenu::id);
    return it == std::end(kPopupMenus) ? nullptr : &*it;
}

// Rows come in bar order, File then About.
std::span<const PopupMenu> MainMenuBar() {
    return kMainMenuBar;
}

}  // namespace tarvo::res
