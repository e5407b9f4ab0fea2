// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <Qt>

class QApplication;
class QTreeWidget;

namespace tarvo::app {

// Caption, system menu and close box, nothing to minimize or maximize; without the customize
// hint X11 window managers add their default buttons.
inline constexpr Qt::WindowFlags kDialogWindowFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint;

// The main window is an application window with a taskbar entry of its own: a normal top-level
// window, since window managers and taskbars treat a dialog as transient for its owner and leave
// it off the taskbar. It runs its own modal loop all the same (CTARVODlg::DoModal).
inline constexpr Qt::WindowFlags kMainWindowFlags = Qt::Window | Qt::CustomizeWindowHint |
                                                    Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                    Qt::WindowCloseButtonHint;

inline const QColor kDialogBackground{119, 153, 153};
inline const QColor kDialogText{240, 240, 240};
inline const QColor kTreeBackground{136, 170, 255};
inline const QColor kTreeText{85, 34, 17};
// A warning in a window's own text: the history window's lost port access, a fan failsafe.
inline const QColor kWarningText{176, 0, 0};

// Colours of every dialog box and message box of the application.
void SetDialogColours(QApplication& app);

// Background and text colour of the settings tree.
void SetTreeColours(QTreeWidget& tree);

}  // namespace tarvo::app
