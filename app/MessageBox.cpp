#include "app/MessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>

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
    // A minimum width on the text label would replace its size hint, and a longer text would be
    // cut instead of wrapped; an empty row of that width under the contents only widens the box.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(captionWidth + kTitleBarExtra, 0, QSizePolicy::Minimum,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
}

}  // namespace tarvo::app
