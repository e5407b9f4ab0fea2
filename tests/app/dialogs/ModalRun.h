#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <vector>

namespace tarvo::app::test {

// What one message box showed.
struct SeenMessage {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* owner = nullptr;
    QWidget* focusBefore = nullptr;  // the owner's focus widget when the box came up
};

// Answers every message box that opens while it lives with its OK button, and records it.
// It polls from its own timer, so it also runs inside the nested loop of a box that a test
// action opened.
class MessageBoxAnswerer {
public:
    MessageBoxAnswerer() {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }

    std::vector<SeenMessage> seen;

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        QWidget* owner = box->parentWidget();
        seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), owner,
                        owner != nullptr ? owner->focusWidget() : nullptr});
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            box->done(0);
        }
        // What a window manager does when a box closes; the offscreen platform leaves no
        // window active.
        if (owner != nullptr) {
            owner->window()->activateWindow();
        }
    }

    QTimer timer_;
};

// Lets queued work (the focus-out check) and any message box it opens run to the end, until
// `dialog` is the active modal window again.
inline void Settle(QDialog& dialog) {
    QCoreApplication::processEvents();
    (void)QTest::qWaitFor(
        [&] {
            return QApplication::activeModalWidget() == &dialog &&
                   QApplication::activeWindow() == &dialog;
        },
        2000);
    QCoreApplication::processEvents();
}

struct ModalResult {
    int result = -1;
    bool scriptRan = false;
    bool timedOut = false;
};

// Runs `runModal` (a blocking DoModal) and calls `script` once `dialog` is the active modal
// window. Whatever is still open after `timeoutMs` is closed from a watchdog so that a test
// cannot hang; the caller asserts on the result after the blocking call has returned.
inline ModalResult RunModal(QDialog& dialog, const std::function<int()>& runModal,
                            const std::function<void()>& script, int timeoutMs = 5000) {
    ModalResult out;
    QTimer starter;
    starter.setInterval(2);
    QObject::connect(&starter, &QTimer::timeout, [&] {
        if (out.scriptRan || QApplication::activeModalWidget() != &dialog) {
            return;
        }
        out.scriptRan = true;
        starter.stop();
        // Focus events need an active window, and the activation arrives as an event.
        dialog.activateWindow();
        (void)QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }, 2000);
        script();
    });

    QElapsedTimer clock;
    clock.start();
    QTimer watchdog;
    watchdog.setInterval(50);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (clock.elapsed() < timeoutMs) {
            return;
        }
        out.timedOut = true;
        if (auto* top = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            top->QDialog::done(QDialog::Rejected);
        }
    });

    starter.start();
    watchdog.start();
    out.result = runModal();
    return out;
}

}  // namespace tarvo::app::test
