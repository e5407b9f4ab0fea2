// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "res/Ids.h"

// Dialog 102, the main window, and the texts the window shows itself. Sizes in dialog units.
namespace tarvo::res::main_dialog {

inline constexpr char kCaption[] = "P&Z Quenby";
inline constexpr char kFontFace[] = "Arial Black";
inline constexpr int kFontPointSize = 10;
inline constexpr int kWidth = 139;
inline constexpr int kHeight = 203;

struct ControlRect {
    int id;
    int x, y, cx, cy;
};
inline constexpr ControlRect kTree{IDC_TREE, 0, 2, 138, 165};
inline constexpr ControlRect kHelpLines[] = {
    {IDC_LINE1, 0, 169, 136, 12},
    {IDC_LINE2, 0, 180, 137, 12},
    {IDC_LINE3, 0, 192, 136, 12},
};

// String 101: the system-menu entry that opens the About box.
inline constexpr char kAboutMenuEntry[] = "关于 TARVO(&A)...";

inline constexpr char kPortWarningCaption[] = "TARVO-Warning";
inline constexpr char kPortWarningText[] = "WinIO Init Fail!";

inline constexpr char kRestartCaption[] = "Quenby";
inline constexpr char kRestartText[] =
    "Your BIOS setting has been changed. Need restart your computer.";
inline constexpr char kNotSavedText[] =
    "Your BIOS setting has not been saved: port access is not available.";
// The save command's message: the text, then the reason below it (the backend's fault when it
// has one).
inline constexpr char kSaveFailedText[] = "Your BIOS setting has not been saved.";
inline constexpr char kNoAccessReason[] = "Port access is not available.";
// A live change (voltage, fan, CPU clock) that the board service refused or could not make: the
// text, then the service's reason below it.
inline constexpr char kNotAppliedText[] = "The change has not been applied.";
inline constexpr char kVgaClockPrompt[] = "Enter Target Frequency(425-650MHz).";
inline constexpr char kCpuClockPrompt[] = "Enter Target Frequency(200-500 MHz).";
// %1 is the target in MHz.
inline constexpr char kNoClockSettingText[] = "No CPU clock setting found for %1 MHz.";

}  // namespace tarvo::res::main_dialog
