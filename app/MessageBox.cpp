// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MessageBox.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <cstdio>

#include "app/Style.h"
#include "app/TerminationSignals.h"

namespace tarvo::app {

namespace {

// Room the title bar needs besides the caption's text: the icon, the buttons and margins. Window
// managers draw minimize and maximize buttons too, whatever the window asks for (openbox does),
// so there is room for three buttons.
constexpr int kTitleBarExtra = 140;

// QMessageBox sizes itself to its text when it is shown, but wraps a text wider than half the
// screen and knows nothing of the window manager's title bar. The box then grows to show its text
// on one line and its caption whole. A text wider than the screen (a long file name in a reason)
// wraps at the screen's width instead, and the box is moved onto the screen whole. (A minimum
// width on the text label instead would replace the label's own size hint and cut any text longer
// than it.)
class OkBox : public QMessageBox {
public:
    OkBox(QMessageBox::Icon icon, const QString& caption, const QString& text, QWidget* owner)
        : QMessageBox(icon, caption, text, QMessageBox::Ok, owner, kDialogWindowFlags) {}

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        FitText();
    }
    bool event(QEvent* event) override {
        const bool handled = QMessageBox::event(event);
        // QMessageBox sizes itself again on these; the fit must outlast it.
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::StyleChange ||
            event->type() == QEvent::FontChange) {
            FitText();
        }
        return handled;
    }

private:
    void FitText() {
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (label == nullptr || !isVisible() || fitting_) {
            return;
        }
        fitting_ = true;
        label->setWordWrap(false);
        const int lacking = std::max(0, label->sizeHint().width() - label->width());
        int w = std::max(width() + lacking, CaptionWidth(windowTitle()));
        const QScreen* s = screen();
        const QRect area = s != nullptr ? s->availableGeometry() : QRect();
        // The window manager's frame needs room too.
        const int frame = frameGeometry().width() - width();
        if (s != nullptr && w + frame > area.width()) {
            label->setWordWrap(true);
            w = area.width() * 9 / 10 - frame;
        }
        if (w != width()) {
            layout()->activate();
            const int h = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w)
                                                        : layout()->totalMinimumSize().height();
            setFixedSize(w, h);
        }
        if (s != nullptr) {
            // Placed for its first size, a box that grew may reach past the screen's edge: it is
            // centred on the screen along that axis then (the frame the window manager draws
            // may not be known yet, so not flush with the edge).
            const QRect placed = frameGeometry();
            auto inside = [](int at, int size, int first, int room) {
                return at >= first && at + size <= first + room
                           ? at
                           : first + std::max(0, (room - size) / 2);
            };
            const int x = inside(placed.left(), placed.width(), area.left(), area.width());
            const int y = inside(placed.top(), placed.height(), area.top(), area.height());
            if (x != placed.left() || y != placed.top()) {
                move(x, y);
            }
        }
        fitting_ = false;
    }

    bool fitting_ = false;
};

}  // namespace

int CaptionWidth(const QString& caption) {
    // Title bars draw their text bold.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(caption) + kTitleBarExtra;
}

void MessageBoxOk(QWidget* owner, const QString& caption, const QString& text,
                  QMessageBox::Icon icon, const QString& informative) {
    if (EndOfRunRequested()) {
        const QString line =
            informative.isEmpty() ? text : text + QStringLiteral(" ") + informative;
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(QCoreApplication::applicationName()),
                     qUtf8Printable(line));
        return;
    }
    OkBox box(icon, caption, text, owner);
    box.setInformativeText(informative);
    box.exec();
}

}  // namespace tarvo::app
