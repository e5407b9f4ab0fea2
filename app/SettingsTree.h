// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTreeWidget>

namespace tarvo::app {

// The settings tree (control 1000) with the selection rules of the classic tree control: exactly
// one item is selected at all times (a click on empty space or a Ctrl+click on the selected item
// keeps it), and collapsing a group that hides the selected item selects the group.
class SettingsTree : public QTreeWidget {
    Q_OBJECT

public:
    explicit SettingsTree(QWidget* parent = nullptr);

    // Where, in global coordinates, a popup menu asked for from the keyboard opens: under the
    // selected item's caption.
    QPoint SelectedItemMenuPosition();

signals:
    // A popup menu was asked for, in global coordinates: by the mouse at the pointer, by the
    // keyboard's menu key or Shift+F10 at the selected item.
    void contextMenuAt(const QPoint& globalPos);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SelectGroupHidingSelection(QTreeWidgetItem* collapsed);
    void KeepOneSelected();
};

}  // namespace tarvo::app
