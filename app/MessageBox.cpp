#include "app/MessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QShowEvent>
#include <cstdio>

#include "app/Style.h"
#include "app/TerminationSignals.h"

namespace tarvo::app {

namespace {

// Room the title bar needs besides the caption's text: icon, close box and margins.
constexpr int kTitleBarExtra = 96;

// QMessageBox sizes itself to its text when it is shown; only a box narrower than its caption
// is widened. (A minimum width on the text label would replace the label's own size hint and
// cut any text longer than the caption.)
class OkBox : public QMessageBox {
public:
    OkBox(QMessageBox::Icon icon, const QString& caption, const QString& text, QWidget* owner)
        : QMessageBox(icon, caption, text, QMessageBox::Ok, owner, kDialogWindowFlags) {}

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        const int needed = CaptionWidth(windowTitle());
        if (width() < needed) {
            setFixedWidth(needed);
        }
    }
};

}  // namespace

int CaptionWidth(const QString& caption) {
    return QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(caption) +
           kTitleBarExtra;
}

void MessageBoxOk(QWidget* owner, const QString& caption, const QString& text,
                  QMessageBox::Icon icon, const QString& informative) {
    if (EndOfRunRequested()) {
        const QString line = informative.isEmpty() ? text : text + QStringLiteral(" ") + informative;
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(QCoreApplication::applicationName()),
                     qUtf8Printable(line));
        return;
    }
    OkBox box(icon, caption, text, owner);
    box.setInformativeText(informative);
    box.exec();
}

}  // namespace tarvo::app
