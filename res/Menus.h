// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <span>

namespace tarvo::res {

struct MenuItem {
    enum class Kind { kCommand, kSeparator };
    Kind kind;
    const char* text;  // UTF-8; empty for a separator
    int command;       // 0 when the item sends no command
    bool grayed;
};

// One popup: the top-level entry of a menu resource (its name) and its contents.
struct PopupMenu {
    int id;            // resource number (130-140), or 0 for a popup of the menu bar
    const char* name;  // UTF-8
    bool nameGrayed;
    std::span<const MenuItem> items;
};

// The popup menus 130, 131 and 133-140 in resource order.
std::span<const PopupMenu> PopupMenus();

// The popup menu resource `id`, or nullptr.
const PopupMenu* FindPopupMenu(int id);

// Menu 129, the main window's menu bar: its top-level popups in order.
std::span<const PopupMenu> MainMenuBar();

}  // namespace tarvo::res
