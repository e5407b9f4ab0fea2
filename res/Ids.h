// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Resource, control and command numbers. Every number of the window's resources is here and
// nowhere else.
namespace tarvo::res {

// Dialog templates, menus, icon, strings.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDR_MAINFRAME = 128;  // icon
// The IDR_MENU_ numbers are the keys of the popup table in Menus.cpp, which FindPopupMenu
// searches, so each must stay unique. They are not one unbroken run: 132 is a dialog.
inline constexpr int IDR_MENU_LOGO = 130;
inline constexpr int IDR_MENU_CPU_CLOCK = 131;
inline constexpr int IDD_CLOCK_INPUT = 132;
inline constexpr int IDR_MENU_CPU_VOLTAGE = 133;
inline constexpr int IDR_MENU_VGA_CLOCK = 134;
inline constexpr int IDR_MENU_LAN = 135;
inline constexpr int IDR_MENU_FAN = 136;
inline constexpr int IDR_MENU_MEM_VOLTAGE = 137;
inline constexpr int IDR_MENU_CHIPSET_VOLTAGE = 138;
inline constexpr int IDR_MENU_HDD_CARD = 139;
inline constexpr int IDR_MENU_MEM_CLOCK = 140;

// Controls of the main window.
inline constexpr int IDC_TREE = 1000;
inline constexpr int IDC_LINE1 = 1001;
inline constexpr int IDC_LINE2 = 1002;
inline constexpr int IDC_LINE3 = 1003;
// Controls of the input dialog.
inline constexpr int IDOK = 1;
// IDOK and IDCANCEL have the values of the Win32 macros of the same names. Where those macros are
// already defined, these declarations do not compile.
inline constexpr int IDCANCEL = 2;
// 1002 and 1003 are also IDC_LINE2 and IDC_LINE3. A control number is unique only within its own
// dialog, so look it up there.
inline constexpr int IDC_VALUE = 1002;
inline constexpr int IDC_PROMPT = 1003;

// System-menu entry that opens the About box; the low four bits of a system command are the
// platform's own.
inline constexpr int IDM_ABOUTBOX = 0x0010;

// Period of the window timer of the hardware monitor readout.
inline constexpr int kReadoutPeriodMs = 1000;

// Menu commands.
inline constexpr int ID_FILE_SAVE = 32838;
// Command numbers do not follow menu order: Exit is far below Save.
inline constexpr int ID_FILE_EXIT = 32773;
inline constexpr int ID_ABOUT = 32822;

inline constexpr int ID_LOGO_TITLE = 32829;
// Enable comes before Disable here, the reverse of the LAN and HDD card pairs, so the lower number
// of a pair has no fixed meaning.
inline constexpr int ID_LOGO_ENABLE = 32771;
inline constexpr int ID_LOGO_DISABLE = 32772;

inline constexpr int ID_CPU_CLOCK_TITLE = 32826;
inline constexpr int ID_CPU_CLOCK_DEFAULT = 32817;
inline constexpr int ID_CPU_CLOCK_205 = 32812;
inline constexpr int ID_CPU_CLOCK_210 = 32813;
inline constexpr int ID_CPU_CLOCK_220 = 32814;
inline constexpr int ID_CPU_CLOCK_240 = 32815;
inline constexpr int ID_CPU_CLOCK_280 = 32816;
inline constexpr int ID_CPU_CLOCK_MORE = 32775;

inline constexpr int ID_CPU_VOLTAGE_TITLE = 32780;  // also the title of the fan menu
inline constexpr int ID_CPU_VOLTAGE_DEFAULT = 32799;
// The numbers do not fall or rise steadily with the voltage: 1475 is 32792, 1450 is 32785 and 1325
// is 32793. Map each command by name; arithmetic on the number gives a wrong voltage.
inline constexpr int ID_CPU_VOLTAGE_1550 = 32790;
inline constexpr int ID_CPU_VOLTAGE_1525 = 32791;
inline constexpr int ID_CPU_VOLTAGE_1475 = 32792;
inline constexpr int ID_CPU_VOLTAGE_1450 = 32785;
inline constexpr int ID_CPU_VOLTAGE_1425 = 32786;
inline constexpr int ID_CPU_VOLTAGE_1400 = 32787;
inline constexpr int ID_CPU_VOLTAGE_1375 = 32788;
inline constexpr int ID_CPU_VOLTAGE_1350 = 32789;
inline constexpr int ID_CPU_VOLTAGE_1325 = 32793;
inline constexpr int ID_CPU_VOLTAGE_1300 = 32794;
inline constexpr int ID_CPU_VOLTAGE_1275 = 32795;
inline constexpr int ID_CPU_VOLTAGE_1250 = 32796;
inline constexpr int ID_CPU_VOLTAGE_1225 = 32797;
inline constexpr int ID_CPU_VOLTAGE_1200 = 32798;

inline constexpr int ID_VGA_CLOCK_TITLE = 32831;
inline constexpr int ID_VGA_CLOCK_DEFAULT = 32818;
inline constexpr int ID_VGA_CLOCK_500 = 32823;
inline constexpr int ID_VGA_CLOCK_525 = 32824;
inline constexpr int ID_VGA_CLOCK_550 = 32825;
inline constexpr int ID_VGA_CLOCK_MORE = 32781;

inline constexpr int ID_LAN_TITLE = 32782;
inline constexpr int ID_LAN_DISABLED = 32783;
inline constexpr int ID_LAN_ENABLED = 32784;

// The same number as the CPU voltage title, so the two names cannot both be case labels of one
// switch.
inline constexpr int ID_FAN_TITLE = ID_CPU_VOLTAGE_TITLE;
// The speed falls as the number rises, from full at 32776 to low at 32779.
inline constexpr int ID_FAN_FULL = 32776;
inline constexpr int ID_FAN_HIGH = 32777;
inline constexpr int ID_FAN_MIDDLE = 32778;
inline constexpr int ID_FAN_LOW = 32779;

inline constexpr int ID_MEM_VOLTAGE_TITLE = 32828;
// From here the numbers rise by one for each 20 mV: +140 is 7 steps, 32800 + 7 = 32807. The
// chipset block starts right after, at 32808.
inline constexpr int ID_MEM_VOLTAGE_DEFAULT = 32800;
inline constexpr int ID_MEM_VOLTAGE_20 = 32801;
inline constexpr int ID_MEM_VOLTAGE_40 = 32802;
inline constexpr int ID_MEM_VOLTAGE_60 = 32803;
inline constexpr int ID_MEM_VOLTAGE_80 = 32804;
inline constexpr int ID_MEM_VOLTAGE_100 = 32805;
inline constexpr int ID_MEM_VOLTAGE_120 = 32806;
inline constexpr int ID_MEM_VOLTAGE_140 = 32807;

inline constexpr int ID_CHIPSET_VOLTAGE_TITLE = 32827;
// Same spacing as the memory voltages: +60 is 3 steps, 32808 + 3 = 32811.
inline constexpr int ID_CHIPSET_VOLTAGE_DEFAULT = 32808;
inline constexpr int ID_CHIPSET_VOLTAGE_20 = 32809;
inline constexpr int ID_CHIPSET_VOLTAGE_40 = 32810;
inline constexpr int ID_CHIPSET_VOLTAGE_60 = 32811;

inline constexpr int ID_HDD_CARD_TITLE = 32821;
inline constexpr int ID_HDD_CARD_DISABLE = 32819;
inline constexpr int ID_HDD_CARD_ENABLE = 32820;

inline constexpr int ID_MEM_CLOCK_TITLE = 32833;
// The title, 32833, lies between this and DDR400, so a range test from default to DDR800 would
// take in the title as well.
inline constexpr int ID_MEM_CLOCK_DEFAULT = 32832;
inline constexpr int ID_MEM_CLOCK_DDR400 = 32834;
inline constexpr int ID_MEM_CLOCK_DDR533 = 32835;
inline constexpr int ID_MEM_CLOCK_DDR667 = 32836;
inline constexpr int ID_MEM_CLOCK_DDR800 = 32837;

}  // namespace tarvo::res
