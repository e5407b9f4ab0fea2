// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SettingsTree.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>

namespace tarvo::app {

SettingsTree::SettingsTree(QWidget* parent) : QTreeWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // Connected here, before any user of the tree connects, so that a selection that went
    // empty is back before anyone reads it.
    connect(this, &QTreeWidget::itemSelectionChanged, this, &SettingsTree::KeepOneSelected);
    connect(this, &QTreeWidget::itemCollapsed, this, &SettingsTree::SelectGroupHidingSelection);
}

QItemSelectionModel::SelectionFlags SettingsTree::selectionCommand(const QModelIndex& index,
                                                                   const QEvent* event) const {
    if (!index.isValid()) {
        return QItemSelectionModel::NoUpdate;  // empty space: the selection stays
    }
    const QItemSelectionModel::SelectionFlags command = QTreeWidget::selectionCommand(index, event);
    if (command & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)) {
        // Ctrl+click or Ctrl+Space on an item selects it, and nothing else.
        return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    }
    return command;
}

void SettingsTree::KeepOneSelected() {
    if (selectedItems().isEmpty() && currentItem() != nullptr) {
        setCurrentItem(currentItem());
    }
}

void SettingsTree::SelectGroupHidingSelection(QTreeWidgetItem* collapsed) {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    for (QTreeWidgetItem* p = selected.front()->parent(); p != nullptr; p = p->parent()) {
        if (p == collapsed) {
            setCurrentItem(collapsed);
            return;
        }
    }
}

QPoint SettingsTree::SelectedItemMenuPosition() {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) {
        return viewport()->mapToGlobal(QPoint(0, 0));
    }
    scrollToItem(selected.front());
    return viewport()->mapToGlobal(visualItemRect(selected.front()).bottomLeft());
}

void SettingsTree::keyPressEvent(QKeyEvent* event) {
    // Shift+F10 asks for the popup menu as the menu key does (Qt turns only the latter into a
    // context-menu request).
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        event->accept();
        emit contextMenuAt(SelectedItemMenuPosition());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void SettingsTree::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    emit contextMenuAt(event->reason() == QContextMenuEvent::Keyboard ? SelectedItemMenuPosition()
                                                                      : QCursor::pos());
}

}  // namespace tarvo::app
