// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Style.h"

#include <QApplication>
#include <QTreeWidget>

namespace tarvo::app {

// Colours the program through style sheets built from the constants of the header: one on the
// application, which reaches dialogs created later too, and one on the tree itself, together with
// its palette.
void SetDialogColours(QApplication& app) {
    // name() gives the #rrggbb form that style sheets read: 119, 153, 153 becomes #779999.
    const QString bg = kDialogBackground.name();
    const QString fg = kDialogText.name();
    app.setStyleSheet(QStringLiteral("QDialog, QMessageBox { background-color: %1; color: %2; }"
                                     "QDialog QLabel, QMessageBox QLabel { color: %2; }"
                                     // Read-only edits take the dialog's colours, as the classic
                                     // dialog manager paints them.
                                     "QDialog QLineEdit[readOnly=\"true\"] { background-color: %1;"
                                     " color: %2; }"
                                     "QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }")
                          .arg(bg, fg));
}

void SetTreeColours(QTreeWidget& tree) {
    // A changed copy: the roles not set here keep the tree's current colours.
    QPalette palette = tree.palette();
    palette.setColor(QPalette::Base, kTreeBackground);
    palette.setColor(QPalette::Window, kTreeBackground);
    palette.setColor(QPalette::Text, kTreeText);
    tree.setPalette(palette);
    // The type selector matches subclasses as well, so SettingsTree is covered.
    tree.setStyleSheet(QStringLiteral("QTreeWidget { background-color: %1; color: %2; }")
                           .arg(kTreeBackground.name(), kTreeText.name()));
}

}  // namespace tarvo::app
