// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PopupMenu.h"

#include <QAction>
#include <QMenu>

namespace tarvo::app {

// Turns the entries of a menu resource, in their order, into separators and actions of `menu`, and
// passes a chosen action's command number to the callback.
void AddMenuItems(QMenu& menu, const res::PopupMenu& popup,
                  const std::function<void(int)>& onCommand) {
    for (const res::MenuItem& item : popup.items) {
        if (item.kind == res::MenuItem::Kind::kSeparator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(item.text));
        action->setData(item.command);
        action->setEnabled(!item.grayed);
        // Command 0 gets no connection: the tree's popup handler reads 0 as nothing chosen.
        if (!item.grayed && item.command != 0) {
            const int command = item.command;
            // The lambda keeps its own copies, so `popup` and the caller's function object may go
            // before the menu does.
            QObject::connect(action, &QAction::triggered, &menu,
                             [onCommand, command] { onCommand(command); });
        }
    }
}

}  // namespace tarvo::app
