// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <functional>

#include "app/TARVODlg.h"

namespace tarvo::test {

// Runs the main window in its own loop; `script` runs once the window is up, inside its run, with
// no modal window in its way. Returns what the run returned.
inline int RunWindow(app::CTARVODlg& dlg, const std::function<void()>& script) {
    QTimer poll;
    bool started = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!started && dlg.running() && dlg.isVisible() &&
            QApplication::activeModalWidget() == nullptr) {
            started = true;
            script();
        }
    });
    poll.start(10);
    return dlg.DoModal();
}

}  // namespace tarvo::test
