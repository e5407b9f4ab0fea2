// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include "res/Menus.h"

class QMenu;

namespace tarvo::app {

// Fills `menu` with the contents of a menu resource: grayed items cannot be chosen, separators
// are separators, every other item carries its command number (QAction::data) and reports it
// through `onCommand` when chosen.
void AddMenuItems(QMenu& menu, const res::PopupMenu& popup,
                  const std::function<void(int)>& onCommand);

}  // namespace tarvo::app
