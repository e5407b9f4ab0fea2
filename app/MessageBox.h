#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace tarvo::app {

// A modal message box with an OK button only, owned by `owner`, as every message of the program
// is shown. `informative` is a secondary line under the text. The box is at least wide enough
// for its caption, which a window manager would otherwise cut.
void MessageBoxOk(QWidget* owner, const QString& caption, const QString& text,
                  QMessageBox::Icon icon = QMessageBox::NoIcon, const QString& informative = {});

}  // namespace tarvo::app
