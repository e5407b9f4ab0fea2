// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace tarvo::test {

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

}  // namespace tarvo::test
