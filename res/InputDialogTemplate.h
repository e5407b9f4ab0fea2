// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "res/Ids.h"

// Dialog template 132, the numeric input dialog, and its texts. Sizes are dialog units of the
// dialog font; the controls are listed in template order, which is also the tab order.
namespace tarvo::res::input_dialog {

inline constexpr int kTemplateId = IDD_CLOCK_INPUT;
inline constexpr const char* kCaption = "Quenby Control-Input Dialog";
inline constexpr int kWidth = 148;
inline constexpr int kHeight = 62;

inline constexpr char kFontFace[] = "新宋体";
inline constexpr int kFontPoints = 12;

enum class ControlKind { kPushButton, kEdit };

// Control styles, combined as bits.
inline constexpr unsigned kTabStop = 1u << 0;
inline constexpr unsigned kDefaultButton = 1u << 1;
inline constexpr unsigned kBorder = 1u << 2;
inline constexpr unsigned kDigitsOnly = 1u << 3;
inline constexpr unsigned kReadOnly = 1u << 4;

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, cx, cy;
    unsigned style;
};

inline constexpr ControlTemplate kControls[] = {
    {IDOK, ControlKind::kPushButton, "OK", 5, 39, 50, 14, kTabStop | kDefaultButton},
    {IDCANCEL, ControlKind::kPushButton, "Cancel", 84, 39, 50, 14, kTabStop},
    {IDC_VALUE, ControlKind::kEdit, "", 59, 20, 27, 12, kTabStop | kBorder | kDigitsOnly},
    {IDC_PROMPT, ControlKind::kEdit, "", 4, 4, 141, 12, kTabStop | kReadOnly},
};

// The range check on the number box.
inline constexpr const char* kRangeMessage = "输入范围: 200MHz至999Mhz";
inline constexpr const char* kRangeCaption = "TARVO-出错了!";

// The data exchange's own message when the number box holds no 32-bit integer.
inline constexpr const char* kNotIntegerMessage = "Please enter an integer.";
inline constexpr const char* kNotIntegerCaption = "TARVO";

}  // namespace tarvo::res::input_dialog
