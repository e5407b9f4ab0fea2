// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on the real board's route, with the helper played by a thread (no pkexec, no
// process): what the user sees for each way the start can go, and when the helper dies.
#include <sys/socket.h>

#include <QTest>
#include <csignal>

#include "ModalWatcher.h"
#include "RecordingBackend.h"
#include "RunWindow.h"
#include "ThreadLauncher.h"
#include "app/TARVODlg.h"
#include "hw/remote/RealBoard.h"
#include "hw/remote/RemoteBackend.h"
#include "res/Ids.h"

using tarvo::app::CTARVODlg;
using tarvo::hw::remote::RemoteBackend;
using tarvo::test::Exited;
using tarvo::test::RecordingBackend;
using tarvo::test::ThreadLauncher;

Q_DECLARE_METATYPE(
    std::function<std::unique_ptr<tarvo::hw::remote::HelperLauncher>(RecordingBackend&)>)

namespace {

using LauncherFactory =
    std::function<std::unique_ptr<tarvo::hw::remote::HelperLauncher>(RecordingBackend&)>;

using tarvo::test::RunWindow;

class MissingPkexec : public tarvo::hw::remote::HelperLauncher {
public:
    tarvo::hw::remote::LaunchOutcome Launch() override {
        return {std::nullopt, "pkexec is missing: install the pkexec package"};
    }
};

// The window on a helper that serves `board` until the test kills it (SIGKILL, as the user sees
// it), with a watcher for the boxes.
struct MortalHelper {
    RecordingBackend board;
    ThreadLauncher* helper = nullptr;
    RemoteBackend backend{[this] {
        auto launcher = std::make_unique<ThreadLauncher>(tarvo::test::Serving(board, SIGKILL));
        helper = launcher.get();
        return launcher;
    }()};
    tarvo::hw::PortIo io{backend};
    CTARVODlg dlg{io};
    tarvo::test::ModalWatcher watcher;

    // Once the helper has taken everything sent so far; returns how many accesses reached it.
    std::size_t Kill() {
        io.ReadPortByte(0x71);
        const std::size_t reached = board.log.size();
        shutdown(helper->helperFd, SHUT_RDWR);
        return reached;
    }
};

}  // namespace

class HelperWindowTest : public QObject {
    Q_OBJECT
private slots:
    void eachLaunchOutcomeAsTheUserSeesIt_data();
    void eachLaunchOutcomeAsTheUserSeesIt();
    void helperDeathIsToldOnceAndNothingClaimsASave();
    void saveAfterHelperDeathSaysAtOnceThatNothingWasSaved();
};

void HelperWindowTest::eachLaunchOutcomeAsTheUserSeesIt_data() {
    QTest::addColumn<LauncherFactory>("launcher");
    QTest::addColumn<QString>("warning");  // the reason under "WinIO Init Fail!"; empty: none
    QTest::addColumn<bool>("access");      // accesses reach the board

    auto exiting = [](int status) -> LauncherFactory {
        return [status](RecordingBackend&) {
            return std::make_unique<ThreadLauncher>([status](int) { return status; },
                                                    tarvo::hw::remote::ExplainPkexecExit);
        };
    };
    auto serving = [](tarvo::hw::EnableResult result) -> LauncherFactory {
        return [result](RecordingBackend& board) {
            board.enableResult = result;
            return std::make_unique<ThreadLauncher>(tarvo::test::Serving(board));
        };
    };
    QTest::newRow("pkexec missing")
        << LauncherFactory([](RecordingBackend&) { return std::make_unique<MissingPkexec>(); })
        << "pkexec is missing: install the pkexec package" << false;
    QTest::newRow("authentication dismissed")
        << exiting(Exited(126)) << "authentication for port access was dismissed" << false;
    QTest::newRow("not authorised")
        << exiting(Exited(127)) << "port access was not authorised (polkit refused it)" << false;
    QTest::newRow("helper refuses") << serving({false, "this machine is not the MCP61 board"})
                                    << "this machine is not the MCP61 board" << false;
    QTest::newRow("partial access")
        << serving({true, "ports 0x0070-0x0073 are held by a kernel driver"})
        << "ports 0x0070-0x0073 are held by a kernel driver" << true;
    QTest::newRow("full access") << serving({true, ""}) << QString() << true;
}

void HelperWindowTest::eachLaunchOutcomeAsTheUserSeesIt() {
    QFETCH(LauncherFactory, launcher);
    QFETCH(QString, warning);
    QFETCH(bool, access);
    RecordingBackend board;
    tarvo::test::ModalWatcher watcher;
    bool windowCameUp = false;
    {
        RemoteBackend backend(launcher(board));
        tarvo::hw::PortIo io(backend);
        CTARVODlg dlg(io);
        RunWindow(dlg, [&] {
            windowCameUp = true;
            dlg.reject();
        });
        // Leaving the block ends the backend, which waits until the helper has taken the last
        // write.
    }
    QVERIFY(windowCameUp);
    const std::size_t warnings = warning.isEmpty() ? 0 : 1;
    QCOMPARE(watcher.boxes.size(), warnings);
    if (warnings != 0) {
        QCOMPARE(watcher.boxes[0].caption, QStringLiteral("TARVO-Warning"));
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("WinIO Init Fail!"));
        QCOMPARE(watcher.boxes[0].informative, warning);
    }
    // The CMOS load at start reached the board, or nothing did. (The write-back at the close
    // writes only what changed: here the checksums, which 0xFF everywhere does not hold.)
    QCOMPARE(board.log.size() >= 512, access);
    QCOMPARE(board.log.empty(), !access);
}

void HelperWindowTest::helperDeathIsToldOnceAndNothingClaimsASave() {
    MortalHelper run;
    auto& [board, helper, backend, io, dlg, watcher] = run;
    std::size_t accessesBeforeDeath = 0;
    RunWindow(dlg, [&] {
        dlg.OnCommand(tarvo::res::ID_LOGO_DISABLE);
        accessesBeforeDeath = run.Kill();
        // Two readout ticks against the dead helper: told once, not twice.
        QTimer::singleShot(2500, &dlg, [&] { dlg.reject(); });
    });
    QCOMPARE(board.log.size(), accessesBeforeDeath);
    QCOMPARE(watcher.boxes.size(), std::size_t{2});
    QCOMPARE(watcher.boxes[0].caption, QStringLiteral("TARVO-Warning"));
    QCOMPARE(watcher.boxes[0].text,
             QStringLiteral("The port helper was killed by signal 9; port access is lost."));
    QCOMPARE(watcher.boxes[1].text,
             QStringLiteral("Your BIOS setting has not been saved: port access is not available."));
}

void HelperWindowTest::saveAfterHelperDeathSaysAtOnceThatNothingWasSaved() {
    MortalHelper run;
    auto& [board, helper, backend, io, dlg, watcher] = run;
    std::size_t boxesAfterLiveSave = 99;
    std::size_t boxesAfterDeadSave = 0;
    RunWindow(dlg, [&] {
        dlg.OnCommand(tarvo::res::ID_LOGO_DISABLE);
        // A save while the helper lives says nothing, as always.
        dlg.OnCommand(tarvo::res::ID_FILE_SAVE);
        boxesAfterLiveSave = watcher.boxes.size();
        run.Kill();
        // No tick has run since: the save itself finds out.
        dlg.OnCommand(tarvo::res::ID_FILE_SAVE);
        boxesAfterDeadSave = watcher.boxes.size();
        dlg.reject();
    });
    QCOMPARE(boxesAfterLiveSave, std::size_t{0});
    QCOMPARE(boxesAfterDeadSave, std::size_t{1});
    QCOMPARE(watcher.boxes[0].caption, QStringLiteral("Quenby"));
    QCOMPARE(watcher.boxes[0].text, QStringLiteral("Your BIOS setting has not been saved."));
    QCOMPARE(watcher.boxes[0].informative,
             QStringLiteral("The port helper was killed by signal 9; port access is lost."));
    // The fault is not told a second time; the change reached the board with the first save,
    // so the close says so rather than that it was not saved.
    QCOMPARE(watcher.boxes.size(), std::size_t{2});
    QCOMPARE(watcher.boxes[1].text,
             QStringLiteral("Your BIOS setting has been changed. Need restart your computer."));
}

QTEST_MAIN(HelperWindowTest)
#include "HelperWindowTest.moc"
