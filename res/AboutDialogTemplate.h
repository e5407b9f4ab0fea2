// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "res/Ids.h"

// Dialog template 100, the About box. Sizes are dialog units of the dialog font.
namespace tarvo::res::about_dialog {

inline constexpr int kTemplateId = IDD_ABOUTBOX;
inline constexpr const char* kCaption = "About Quenby";
inline constexpr int kWidth = 167;
inline constexpr int kHeight = 55;

inline constexpr const char* kFontFace = "Arial";
inline constexpr int kFontPoints = 9;

struct StaticTemplate {
    int x, y, cx, cy;
};

// Icon 128, drawn from the control's top-left corner.
inline constexpr int kIconResource = IDR_MAINFRAME;
inline constexpr StaticTemplate kIcon = {7, 4, 20, 20};

// Left-aligned, one line; two blanks after the name.
inline constexpr const char* kVersionText = "Quenby  Version: AA1.01";
inline constexpr StaticTemplate kVersion = {42, 8, 104, 11};

}  // namespace tarvo::res::about_dialog
