// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <vector>

namespace tarvo::test {

// What a message box showed when it appeared.
struct SeenBox {
    QString caption;
    QString text;
    QString informative;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QWidget* owner;
    bool ownerVisible;
    QWidget* focusBefore;  // the owner's focus widget when the box came up
    QSize size;            // the box
    QLabel* textLabel;     // valid until the box closes
    QLabel* informativeLabel;
};

// The one way the window tests answer what a blocking call opens. It polls for modal windows and
// popups from its own timer, so it also runs inside the nested loop of a box that a test action
// opened: message boxes are recorded and answered with OK (or handed to `onBox`, which then
// decides), other windows go to `onModal`, popup menus to `onPopup`. Anything left open after
// `deadlineMs` is closed, so a test cannot hang.
class ModalWatcher {
public:
    std::vector<SeenBox> boxes;
    std::function<void(QWidget*)> onModal;
    std::function<void(QMenu*)> onPopup;
    std::function<void(QMessageBox*)> onBox;

    explicit ModalWatcher(int deadlineMs = 20000) {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
        deadline_.setSingleShot(true);
        QObject::connect(&deadline_, &QTimer::timeout, [this] { CloseEverything(); });
        deadline_.start(deadlineMs);
    }

    void CloseEverything() {
        expired_ = true;
        for (int i = 0; i < 16; ++i) {
            if (QWidget* p = QApplication::activePopupWidget()) {
                p->close();
            } else if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                d->reject();
            } else {
                break;
            }
        }
    }
    bool expired() const { return expired_; }

private:
    void Poll() {
        if (expired_) {
            CloseEverything();
            return;
        }
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            if (menu != lastPopup_) {
                lastPopup_ = menu;
                if (onPopup) {
                    onPopup(menu);
                } else {
                    menu->close();
                }
            }
            return;
        }
        lastPopup_ = nullptr;
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (box->property("tarvoWatched").toBool()) {
                return;
            }
            box->setProperty("tarvoWatched", true);
            QWidget* owner = box->parentWidget();
            boxes.push_back(
                {box->windowTitle(), box->text(), box->informativeText(), box->icon(),
                 box->standardButtons(), owner, owner && owner->isVisible(),
                 owner != nullptr ? owner->focusWidget() : nullptr, box->size(),
                 box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")),
                 box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))});
            if (onBox) {
                onBox(box);
                return;
            }
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                ok->click();
            } else {
                box->done(QMessageBox::Ok);
            }
            // What a window manager does when a box closes; the offscreen platform leaves no
            // window active.
            if (owner != nullptr && owner->window()->isVisible()) {
                owner->window()->activateWindow();
            }
            return;
        }
        // A window is handed over once; a new window may reuse the address of a closed one.
        if (modal != nullptr && onModal && !modal->property("tarvoWatched").toBool()) {
            modal->setProperty("tarvoWatched", true);
            onModal(modal);
        }
    }

    QTimer timer_;
    QTimer deadline_;
    QMenu* lastPopup_ = nullptr;
    bool expired_ = false;
};

}  // namespace tarvo::test
