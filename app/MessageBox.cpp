#include "app/MessageBox.h"

#include <QApplication>
#include <QFontMetrics>

#include "app/Style.h"

namespace tarvo::app {

namespace {
// Room the title bar needs besides the caption's text: icon, close box and margins.
constexpr int kTitleBarExtra = 96;
}  // namespace

void MessageBoxOk(QWidget* owner, const QString& caption, const QString& text,
                  QMessageBox::Icon icon, const QString& informative) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, owner, kDialogWindowFlags);
    box.setInformativeText(informative);
    const int captionWidth =
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(caption);
    // QMessageBox lays itself out from its labels, so the minimum goes on the text label.
    box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { min-width: %1px; }")
                          .arg(captionWidth + kTitleBarExtra));
    box.exec();
}

}  // namespace tarvo::app
