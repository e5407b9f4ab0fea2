// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a Wayland compositor (weston's headless backend, started by wayland.py): the
// main window, the input dialog, the history window and a message box come up and draw; a BIOS
// change and Exit end with the write-back as on X11; Qt reports nothing of the Wayland protocol;
// the history window claims no position, which a Wayland client cannot set.
#include <QGuiApplication>
#include <QTest>
#include <QTreeWidget>

#include "ModalWatcher.h"
#include "RecordingBackend.h"
#include "RunWindow.h"
#include "app/ClockInputDlg.h"
#include "app/HistoryWnd.h"
#include "app/TARVODlg.h"
#include "res/Ids.h"

using tarvo::app::CTARVODlg;
using tarvo::test::Access;

namespace {

QStringList g_warnings;

void Record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        g_warnings << QStringLiteral("%1: %2").arg(QString::fromUtf8(context.category), message);
    }
}

// Saves a picture of `w` as it is drawn, for the eye, under TARVO_WAYLAND_SHOTS.
void Shot(QWidget* w, const char* name) {
    const QByteArray dir = qgetenv("TARVO_WAYLAND_SHOTS");
    if (!dir.isEmpty()) {
        w->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QString::fromUtf8(name) +
                       QStringLiteral(".png"));
    }
}

}  // namespace

class WaylandSmokeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        qInstallMessageHandler(Record);
    }

    void windowsDrawAndExitWritesBack() {
        tarvo::test::RecordingBackend backend;
        backend.reader = [](Access::Op op, std::uint16_t) -> std::uint16_t {
            return op == Access::InW ? 0x381B : 0x41;
        };
        tarvo::hw::PortIo io{backend};
        CTARVODlg dlg{io};
        tarvo::test::ModalWatcher watcher;
        QStringList modals;
        watcher.onModal = [&](QWidget* w) {
            modals << w->windowTitle();
            if (QTest::qWaitForWindowExposed(w, 3000)) {
                Shot(w, "input-dialog");
            }
            if (auto* input = qobject_cast<tarvo::app::CClockInputDlg*>(w)) {
                input->reject();
            }
        };
        watcher.onBox = [&](QMessageBox* box) {
            if (QTest::qWaitForWindowExposed(box, 3000)) {
                Shot(box, "message-box");
            }
            box->accept();
        };
        bool mainExposed = false;
        bool historyExposed = false;
        bool historyMoved = true;
        const int result = tarvo::test::RunWindow(dlg, [&] {
            mainExposed = QTest::qWaitForWindowExposed(&dlg, 5000);
            QTest::qWait(1200);  // a tick: the readings' captions
            Shot(&dlg, "main-window");
            dlg.OpenHistory();
            historyExposed = QTest::qWaitForWindowExposed(dlg.historyWnd(), 5000);
            historyMoved = dlg.historyWnd()->testAttribute(Qt::WA_Moved);
            Shot(dlg.historyWnd(), "history-window");
            dlg.historyWnd()->close();
            dlg.OnCommand(tarvo::res::ID_VGA_CLOCK_MORE);
            dlg.OnCommand(tarvo::res::ID_LOGO_DISABLE);
            dlg.OnCommand(tarvo::res::ID_FILE_EXIT);
        });
        QCOMPARE(result, int(QDialog::Accepted));
        QVERIFY(mainExposed);
        QVERIFY(historyExposed);
        QVERIFY2(!historyMoved, "the history window claims a position Wayland does not let it set");
        QCOMPARE(modals, QStringList{QStringLiteral("Quenby Control-Input Dialog")});
        // The write-back: the logo byte (0x59) written through the CMOS index and data ports,
        // then confirmed; and the restart message.
        bool logoWritten = false;
        for (std::size_t i = 0; i + 1 < backend.log.size(); ++i) {
            logoWritten = logoWritten || (backend.log[i] == tarvo::test::outb(0x70, 0x59) &&
                                          backend.log[i + 1].op == Access::OutB &&
                                          backend.log[i + 1].port == 0x71);
        }
        QVERIFY(logoWritten);
        QCOMPARE(backend.confirms, 1);
        QCOMPARE(watcher.boxes.size(), std::size_t{1});
        QCOMPARE(watcher.boxes[0].text,
                 QStringLiteral("Your BIOS setting has been changed. Need restart your computer."));
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(WaylandSmokeTest)
#include "WaylandSmokeTest.moc"
