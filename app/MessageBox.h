// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace tarvo::app {

// A modal message box with an OK button only, owned by `owner`, as every message of the program
// is shown. `informative` is a secondary line under the text. The box is as wide as its text
// needs, and at least wide enough for its caption, which a window manager would otherwise cut.
// Once the run is ending on a termination signal nothing may wait for the user: the message then
// goes to stderr instead, one line.
void MessageBoxOk(QWidget* owner, const QString& caption, const QString& text,
                  QMessageBox::Icon icon = QMessageBox::NoIcon, const QString& informative = {});

// The width a window needs for `caption` in its title bar.
int CaptionWidth(const QString& caption);

}  // namespace tarvo::app
