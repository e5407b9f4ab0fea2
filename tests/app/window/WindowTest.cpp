// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on the offscreen platform, against a recording port backend.
#include <sys/resource.h>
#include <QAction>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <csignal>
#include <set>

#include "ModalWatcher.h"
#include "RecordingBackend.h"
#include "RunWindow.h"
#include "app/AboutDlg.h"
#include "app/ClockInputDlg.h"
#include "app/MessageBox.h"
#include "app/TARVODlg.h"
#include "app/TerminationSignals.h"
#include "hw/BoardPorts.h"
#include "res/Ids.h"
#include "res/Menus.h"

using tarvo::app::CTARVODlg;
using tarvo::settings::TreeItem;
using tarvo::test::Access;
using tarvo::test::RecordingBackend;
namespace res = tarvo::res;

namespace {

// A backend that answers like a board: CMOS reads from `cmos`, monitor reads from `monitor`, the
// clock register from `clock`.
struct Board {
    // The log in here is more than a record for the assertions: `reader` below looks into it to
    // find which CMOS address was selected last. Emptying it between an index write and the data
    // read would change what the board answers.
    RecordingBackend backend;
    tarvo::hw::CmosImage cmos{};
    // Returned for each read of the monitor's data port, whichever monitor register was selected
    // before, so temperature, fan and voltages are all worked out from the same raw byte. 0x41 is
    // 65.
    std::uint8_t monitor = 0x41;
    // The word from which the tests expect a CPU clock of 200 MHz, both in the caption after a
    // tick and as the start value of the input dialog.
    std::uint16_t clock = 0x381B;

    // Bytes not set here stay 0 from the `cmos{}` initializer. The constructor also installs a
    // reader that captures `this`, so a Board has to stay where it was built: the reader of a copy
    // would still answer from the first one.
    Board() {
        cmos[0x59] = 0x40;
        // The VGA clock in MHz is spread over two bytes: the low eight bits in 0xA0 and the high
        // two in bits 1-0 of 0xA1. Here 0x01 and 0xA9 give 0x1A9 = 425, the "[425MHz]" of the
        // start-up test.
        cmos[0xA0] = 0xA9;
        cmos[0xA1] = 0x01;
        backend.reader = [this](Access::Op op, std::uint16_t port) -> std::uint16_t {
            if (op == Access::InW) {
                // The clock register is the one word port this board has. Other word reads get all
                // ones, as from a port where nothing answers.
                return port == tarvo::hw::kClockRegister ? clock : 0xFFFF;
            }
            if (port == tarvo::hw::kCmosDataBank0 || port == tarvo::hw::kCmosDataBank1) {
                // Each bank's index port lies just below its data port: 0x70 for 0x71 and 0x72 for
                // 0x73.
                const std::uint16_t index = port - 1;
                // Searches from the newest access back for the last index written to this bank, so
                // a write to the other bank's index port in between does no harm. The value found
                // is the whole address with no bank offset: 0xDB written to 0x72 selects
                // `cmos[0xDB]`. Data writes land in the log and leave `cmos` as it is, so a later
                // read still gives the byte the test set up.
                for (auto it = backend.log.rbegin(); it != backend.log.rend(); ++it) {
                    if (it->op == Access::OutB && it->port == index) {
                        return cmos[it->value];
                    }
                }
                // Reached when no index has been written to this bank yet, so there is no address
                // to answer for.
                return 0xFF;
            }
            return port == tarvo::hw::kHwmData ? monitor : 0xFF;
        };
    }

    // Number of CMOS write-backs: each writes what changed and then asks the backend to confirm
    // it (nothing changed: no access, but the question all the same).
    int writeBacks() const { return backend.confirms; }
};

// The window on a board, with a watcher for the modal windows it opens. The board may still be
// set up after construction: the window touches no port before its run.
struct Session {
    // The order of these members matters. `io` is built from `board.backend` and `dlg` from `io`,
    // so each must come after the one it uses, and destruction then runs the other way. The tests
    // also unpack a Session by position with `auto& [board, io, dlg, watcher]`, so a member moved
    // or added here means a change in each of them.
    Board board;
    tarvo::hw::PortIo io{board.backend};
    CTARVODlg dlg{io};
    // Its deadline of 20 seconds starts with the construction of the session, not with the run.
    // Being last, it is destroyed first, so its timers are gone before the window is.
    tarvo::test::ModalWatcher watcher;
};

using tarvo::test::RunWindow;

// Tests compare captions instead of item pointers where they can, because a failure then prints
// readable text. A missing item becomes "<null>" and fails the comparison instead of crashing on a
// null pointer.
QString Caption(QTreeWidgetItem* item) {
    return item ? item->text(0) : QStringLiteral("<null>");
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// `_data` is no test: it fills the table for the test of the same name, which then runs once per
// row and reads its columns with QFETCH. The class has no fields, so what could leak from one test
// to the next is process-wide state, such as a pending request to end the run or the descriptor
// limit.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void startupBuildsTreeAndSelectsFirstGroup();
    void everyWayOfClosingWritesBackOnce_data();
    void everyWayOfClosingWritesBackOnce();
    void saveThenCloseWritesTwiceAndRestartMessageFollowsFlag();
    void failedEnableWarnsOnceBeforeWindowAndStartupCompletes();
    void messageTableBindsExactlyTheMenuCommands();
    void rightClickOpensSelectedItemsMenuWithoutMovingSelection();
    void rightClickOnItemWithoutMenuOpensNothing();
    void helpLinesFollowSelection();
    void treeKeepsExactlyOneSelected_data();
    void treeKeepsExactlyOneSelected();
    void popupOpensAtPointerOrSelectedItem_data();
    void popupOpensAtPointerOrSelectedItem();
    void messageBoxesShowTheirWholeText_data();
    void messageBoxesShowTheirWholeText();
    void aMessageWiderThanTheScreenWrapsOnIt();
    void timerTickRewritesReadings();
    void voltageCommandTouchesNoCaptionNoFlag();
    void cpuClockMoreWithoutPairShowsMessageAndWritesNothing();
    void vgaClockMoreStoresAfterOkOnly();
    void terminationSignalCancelsWhateverIsOpen_data();
    void terminationSignalCancelsWhateverIsOpen();
    void terminationSignalBeforeTheRunEndsItAtOnce();
    void faultSeenAtTheWriteBackOfATerminationGoesToStderr();
    void failedSignalSocketIsReportedAndSignalsStillArrive();
    void aboutBoxOpensFromMenuAndSystemCommandsOnly();
    void minimizedIconPosition_data();
    void minimizedIconPosition();
    void saveWithoutPortAccessSaysAtOnceThatNothingWasSaved();
    void theLowerCaseIKeepsItsDot_data();
    void theLowerCaseIKeepsItsDot();
    void exitMessageTellsWhatReachedTheBoard_data();
    void exitMessageTellsWhatReachedTheBoard();
    void keyboardReachesPopupAndMenuBar_data();
    void keyboardReachesPopupAndMenuBar();
    void ticksGoOnWhileTheFaultMessageIsOpen();
    void escInAMenuOfTheBarLeavesTheBar();
    void altAloneLeavesTheKeysToTheTree();
};

// The pattern of most tests here: the script copies what it needs while the window is up, ends the
// run, and the comparisons follow after RunWindow has returned. A QtTest macro that fails inside
// the lambda returns from the lambda alone, which would skip the `reject()` behind it.
void WindowTest::startupBuildsTreeAndSelectsFirstGroup() {
    Session session;
    auto& [board, io, dlg, watcher] = session;
    QString selected;
    bool timerRunning = false;
    RunWindow(dlg, [&] {
        selected = Caption(dlg.tree()->currentItem());
        timerRunning = dlg.timerId() != 0;
        dlg.reject();
    });
    QCOMPARE(board.backend.enableCalls, 1);
    // The image is loaded first: 256 index writes and data reads before anything else.
    QVERIFY(board.backend.log.size() >= 512);
    QCOMPARE(board.backend.log[0], tarvo::test::outb(0x70, 0x00));
    // Two accesses for each of 256 addresses make 512 entries, so index 511 is the data read of
    // the last address, 0xFF. It comes through the second bank's data port, 0x73.
    QCOMPARE(board.backend.log[511], tarvo::test::inb(0x73, board.cmos[0xFF]));
    QCOMPARE(selected, QStringLiteral("BIOS Features"));
    QVERIFY(timerRunning);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("P&Z Quenby"));
    // "Arial Black" is not installed here: a heavy weight of a sans stands in, not a regular one.
    const QFontInfo font(dlg.font());
    QCOMPARE(font.family(), QStringLiteral("Open Sans"));
    QVERIFY(font.weight() >= QFont::ExtraBold);
    QCOMPARE(Caption(dlg.handle(TreeItem::kLogo)), QStringLiteral("Full Screen Logo - [Enabled]"));
    QCOMPARE(Caption(dlg.handle(TreeItem::kVgaClock)), QStringLiteral("VGA OverClock - [425MHz]"));
    // No reading behind the caption yet: readings arrive with the timer ticks, and this script
    // ends the run as soon as the window is up.
    QCOMPARE(Caption(dlg.handle(TreeItem::kCpuTemp)), QStringLiteral("CPU Temperature"));
    QVERIFY(!dlg.handle(TreeItem::kFirstGroup)->isExpanded());
    QVERIFY(watcher.boxes.empty());
    // Ending the run writes back once even though nothing was changed, because the count is of
    // confirmations asked for and not of bytes written.
    QCOMPARE(board.writeBacks(), 1);
}

// Exit and Enter end the run as accepted, the other three as rejected. The test expects one
// write-back for each row, so a rejected result does not mean that changes are thrown away.
void WindowTest::everyWayOfClosingWritesBackOnce_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("result");
    QTest::newRow("File, Exit") << "exit" << int(QDialog::Accepted);
    QTest::newRow("Enter key") << "enter" << int(QDialog::Accepted);
    QTest::newRow("Esc key") << "esc" << int(QDialog::Rejected);
    QTest::newRow("close box") << "close" << int(QDialog::Rejected);
    QTest::newRow("termination signal") << "signal" << int(QDialog::Rejected);
}

void WindowTest::everyWayOfClosingWritesBackOnce() {
    QFETCH(QString, way);
    QFETCH(int, result);
    Session session;
    auto& [board, io, dlg, watcher] = session;
    const int ended = RunWindow(dlg, [&] {
        if (way == "exit") {
            dlg.OnCommand(res::ID_FILE_EXIT);
        } else if (way == "enter") {
            // Sent to the tree and not to the window: the key has to get past the tree's own key
            // handling before it can end the run. The same holds for Esc below.
            QTest::keyClick(dlg.tree(), Qt::Key_Return);
        } else if (way == "esc") {
            QTest::keyClick(dlg.tree(), Qt::Key_Escape);
        } else if (way == "close") {
            dlg.close();
        } else {
            // The call that the signal handler makes in terminationSignalCancelsWhateverIsOpen,
            // used here without a real signal.
            dlg.EndRunFromOutside();
        }
    });
    QCOMPARE(ended, result);
    QCOMPARE(board.writeBacks(), 1);
    QVERIFY(watcher.boxes.empty());
    // Addresses 0x00-0x0F are never written.
    const auto& log = board.backend.log;
    // Selecting a low address is allowed, since loading the image reads it; what must follow is a
    // read. For example, 0x05 written to 0x70 and then a read passes, while a second write after
    // it fails. The bound `i + 1` keeps the look at the next entry inside the log.
    for (std::size_t i = 0; i + 1 < log.size(); ++i) {
        if (log[i].op == Access::OutB && log[i].port == 0x70 && log[i].value < 0x10) {
            QVERIFY(log[i + 1].op == Access::InB);
        }
    }
}

void WindowTest::saveThenCloseWritesTwiceAndRestartMessageFollowsFlag() {
    // Both passes do the same save and close. The one difference is whether a setting was changed
    // first, so a message in the first pass, or none in the second, shows that it does not depend
    // on the change.
    for (const bool change : {false, true}) {
        Session session;
        auto& [board, io, dlg, watcher] = session;
        RunWindow(dlg, [&] {
            if (change) {
                dlg.OnCommand(res::ID_LAN_DISABLED);
            }
            dlg.OnCommand(res::ID_FILE_SAVE);
            QVERIFY(watcher.boxes.empty());  // Save shows nothing
            dlg.reject();
        });
        // One write-back from Save and one from the close. The close does not skip its own because
        // a save came before, and the pass without a change counts two as well.
        QCOMPARE(board.writeBacks(), 2);
        if (!change) {
            QVERIFY(watcher.boxes.empty());
            continue;
        }
        QCOMPARE(watcher.boxes.size(), std::size_t{1});
        const tarvo::test::SeenBox& box = watcher.boxes.front();
        QCOMPARE(box.caption, QStringLiteral("Quenby"));
        QCOMPARE(box.text,
                 QStringLiteral("Your BIOS setting has been changed. Need restart your computer."));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.owner, static_cast<QWidget*>(&dlg));
    }
}

void WindowTest::failedEnableWarnsOnceBeforeWindowAndStartupCompletes() {
    Session session;
    auto& [board, io, dlg, watcher] = session;
    // Set before the run, because the window asks for port access during the run and not in its
    // constructor.
    board.backend.enableResult = {false, "simulated refusal"};
    bool timerRunning = false;
    RunWindow(dlg, [&] {
        timerRunning = dlg.timerId() != 0;
        // A change made while nothing can be written. Without it the close would have nothing to
        // report, and the second of the two boxes expected below would be missing.
        dlg.OnCommand(res::ID_LOGO_DISABLE);
        dlg.reject();
    });
    QVERIFY(timerRunning);
    QCOMPARE(watcher.boxes.size(), std::size_t{2});
    const tarvo::test::SeenBox& warning = watcher.boxes[0];
    QCOMPARE(warning.caption, QStringLiteral("TARVO-Warning"));
    QCOMPARE(warning.text, QStringLiteral("WinIO Init Fail!"));
    QCOMPARE(warning.informative, QStringLiteral("simulated refusal"));
    QCOMPARE(warning.icon, QMessageBox::NoIcon);
    QCOMPARE(warning.owner, static_cast<QWidget*>(&dlg));
    // The watcher took this flag when the box came up. Asking the window now would say nothing
    // about that moment, as the run is over.
    QVERIFY(!warning.ownerVisible);  // shown before the window
    QVERIFY(dlg.handle(TreeItem::kLogo) != nullptr);
    // Nothing reached the chip, so the close does not claim a change was made.
    QCOMPARE(watcher.boxes[1].text,
             QStringLiteral("Your BIOS setting has not been saved: port access is not available."));
}

// Compares three sets of command numbers: those the window's message table binds, those that the
// popups and the menu bar offer, and the grayed entries, which serve as titles. A command may
// appear in several menus, but it may have one handler in the table.
void WindowTest::messageTableBindsExactlyTheMenuCommands() {
    std::set<int> bound;
    for (const auto& entry : CTARVODlg::MessageMap()) {
        QVERIFY2(bound.insert(entry.command).second, "a command is bound twice");
    }
    std::set<int> offered;
    std::set<int> titles;
    auto collect = [&](const res::PopupMenu& popup) {
        for (const res::MenuItem& item : popup.items) {
            // Separators and other kinds of entry, and commands numbered 0, are left out: they
            // have nothing to bind.
            if (item.kind == res::MenuItem::Kind::kCommand && item.command != 0) {
                (item.grayed ? titles : offered).insert(item.command);
            }
        }
    };
    for (const auto& popup : res::PopupMenus()) {
        collect(popup);
    }
    for (const auto& popup : res::MainMenuBar()) {
        collect(popup);
    }
    // The fixed count notices a command that has gone from both the menus and the table. The
    // comparison of the sets would still succeed then. A new command means raising this number.
    QCOMPARE(bound.size(), std::size_t{57});
    // Equality checks both directions: an entry offered without a handler fails, and so does a
    // handler that no menu offers.
    QVERIFY(bound == offered);
    for (int title : titles) {
        QVERIFY2(!bound.count(title), "a grayed title has a handler");
    }
}

void WindowTest::rightClickOpensSelectedItemsMenuWithoutMovingSelection() {
    Session session;
    auto& [board, io, dlg, watcher] = session;
    QStringList menuTexts;
    // Called from the watcher's timer, once for each popup that opens. It collects the texts and
    // clicks the entry for disabling the LAN, which triggers the command and closes the menu just
    // as a user would.
    watcher.onPopup = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            menuTexts << a->text();
            if (a->data().toInt() == res::ID_LAN_DISABLED) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
            }
        }
    };
    QTreeWidgetItem* selectedAfter = nullptr;
    RunWindow(dlg, [&] {
        // Both groups are opened first, because an item in a collapsed group has no visible row
        // and `visualItemRect` would give no place to click.
        dlg.handle(TreeItem::kPeripheralGroup)->setExpanded(true);
        dlg.handle(TreeItem::kMonitorGroup)->setExpanded(true);
        dlg.tree()->setCurrentItem(dlg.handle(TreeItem::kLan));
        // Right-click on another item: the selected item's menu opens.
        const QRect r = dlg.tree()->visualItemRect(dlg.handle(TreeItem::kCpuTemp));
        // The row's rectangle is in the coordinates of the tree's viewport, but the click goes
        // through the native window, so the point is converted to the window's coordinates.
        const QPoint at = dlg.tree()->viewport()->mapTo(&dlg, r.center());
        QTest::mouseClick(dlg.windowHandle(), Qt::RightButton, {}, at);
        QTRY_VERIFY(!menuTexts.isEmpty());
        QTRY_COMPARE(Caption(dlg.handle(TreeItem::kLan)),
                     QStringLiteral("Onboard LAN - [Disabled]"));
        selectedAfter = dlg.tree()->currentItem();
        dlg.reject();
    });
    QCOMPARE(menuTexts.value(0), QStringLiteral("Onboard LAN Control"));
    QCOMPARE(selectedAfter, dlg.handle(TreeItem::kLan));
    // Bit 2 of byte 0xDB is what the Disabled command sets. The board starts with 0 in that byte,
    // so the bit can have come from this command alone.
    QVERIFY(dlg.cmos()[0xDB] & 0x04);
    QVERIFY(dlg.settingChanged());
}

void WindowTest::rightClickOnItemWithoutMenuOpensNothing() {
    Session session;
    auto& [board, io, dlg, watcher] = session;
    int popups = 0;
    watcher.onPopup = [&](QMenu* menu) {
        ++popups;
        menu->close();
    };
    RunWindow(dlg, [&] {
        dlg.handle(TreeItem::kMonitorGroup)->setExpanded(true);
        // The selected item decides which menu opens, so the item with no menu has to be the
        // selected one. The click lands on a different row to show that this row is not asked
        // either.
        dlg.tree()->setCurrentItem(dlg.handle(TreeItem::kV12));
        const QRect r = dlg.tree()->visualItemRect(dlg.handle(TreeItem::kCpuVolt));
        QTest::mouseClick(dlg.windowHandle(), Qt::RightButton, {},
                          dlg.tree()->viewport()->mapTo(&dlg, r.center()));
        // Nothing marks a menu that does not open, so the test waits a fixed time. The watcher
        // polls every 2 ms and has many chances in 100 ms to count a popup.
        QTest::qWait(100);
        dlg.reject();
    });
    QCOMPARE(popups, 0);
}

void WindowTest::helpLinesFollowSelection() {
    Session session;
    auto& [board, io, dlg, watcher] = session;
    QStringList lan;
    QStringList group;
    RunWindow(dlg, [&] {
        dlg.tree()->setCurrentItem(dlg.handle(TreeItem::kLan));
        lan = {dlg.helpLine(0)->text(), dlg.helpLine(1)->text(), dlg.helpLine(2)->text()};
        // Goes from an item with three help lines to one with none. All three have to be blanked,
        // or the LAN text would stay beside a group that it does not describe.
        dlg.tree()->setCurrentItem(dlg.handle(TreeItem::kPeripheralGroup));
        group = {dlg.helpLine(0)->text(), dlg.helpLine(1)->text(), dlg.helpLine(2)->text()};
        dlg.reject();
    });
    QCOMPARE(lan, (QStringList{"To Enable/Disable Onboard LAN Chip.", "Need Computer Restart.",
                               "Right Click To Enable/Disable LAN Chip."}));
    QCOMPARE(group, (QStringList{"", "", ""}));
}

void WindowTest::treeKeepsExactlyOneSelected_data() {
    // Tree items travel through the table as int, a type QFETCH knows without further
    // registration, and are turned back into TreeItem in the test.
    QTest::addColumn<int>("start");  // TreeItem selected first
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("expected");  // TreeItem selected afterwards
    QTest::addColumn<QString>("line1");
    const int lan = int(TreeItem::kLan);
    const QString lanLine = QStringLiteral("To Enable/Disable Onboard LAN Chip.");
    QTest::newRow("click on empty space") << lan << "empty click" << lan << lanLine;
    QTest::newRow("Ctrl+click on the selected item") << lan << "ctrl click" << lan << lanLine;
    QTest::newRow("selection cleared by program") << lan << "clear" << lan << lanLine;
    // Collapsing hides the selected item, so the selection has to go to the group, and the help
    // line must follow it. In the row after this one the selection lies outside the collapsed
    // group and must not move.
    QTest::newRow("collapse the group holding it, with its arrow")
        << int(TreeItem::kCpuTemp) << "collapse monitor" << int(TreeItem::kMonitorGroup)
        << "Voltage/Temperature/Fan Speed.";
    QTest::newRow("collapse another group") << lan << "collapse monitor" << lan << lanLine;
}

void WindowTest::treeKeepsExactlyOneSelected() {
    QFETCH(int, start);
    QFETCH(QString, action);
    QFETCH(int, expected);
    QFETCH(QString, line1);
    Session session;
    auto& [board, io, dlg, watcher] = session;
    QList<QTreeWidgetItem*> selected;
    QString helpLine;
    RunWindow(dlg, [&] {
        QTreeWidget* tree = dlg.tree();
        QWidget* viewport = tree->viewport();
        dlg.handle(TreeItem::kPeripheralGroup)->setExpanded(true);
        dlg.handle(TreeItem::kMonitorGroup)->setExpanded(true);
        tree->setCurrentItem(dlg.handle(TreeItem(start)));
        if (action == "empty click") {
            // Five pixels above the bottom edge of the viewport. This is empty space as long as
            // the open rows do not fill the tree, so a longer tree or a smaller window would need
            // another spot.
            QTest::mouseClick(viewport, Qt::LeftButton, {}, {10, viewport->height() - 5});
        } else if (action == "ctrl click") {
            // Through the window, as a real click comes, with the modifier state it carries.
            const QRect r = tree->visualItemRect(dlg.handle(TreeItem(start)));
            QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, Qt::ControlModifier,
                              viewport->mapTo(&dlg, r.center()));
        } else if (action == "clear") {
            tree->clearSelection();
        } else {
            // The expand arrow sits in the indentation left of the group's caption.
            const QRect r = tree->visualItemRect(dlg.handle(TreeItem::kMonitorGroup));
            QTest::mouseClick(viewport, Qt::LeftButton, {},
                              {r.left() - tree->indentation() / 2, r.center().y()});
            // Makes sure that the click hit the arrow. Without this check the row "collapse
            // another group" would pass even if nothing had collapsed, since it expects the
            // selection to stay.
            QVERIFY(!dlg.handle(TreeItem::kMonitorGroup)->isExpanded());
        }
        selected = tree->selectedItems();
        helpLine = dlg.helpLine(0)->text();
        dlg.reject();
    });
    // The count comes first because `front()` on the next line needs a list that is not empty.
    QCOMPARE(selected.size(), 1);
    QCOMPARE(Caption(selected.front()), Caption(dlg.handle(TreeItem(expected))));
    QCOMPARE(helpLine, line1);
}

void WindowTest::popupOpensAtPointerOrSelectedItem_data() {
    QTest::addColumn<bool>("keyboard");
    QTest::newRow("mouse: at the pointer") << false;
    QTest::newRow("menu key: at the selected item, wherever the pointer is") << true;
}

void WindowTest::popupOpensAtPointerOrSelectedItem() {
    QFETCH(bool, keyboard);
    Session session;
    auto& [board, io, dlg, watcher] = session;
    QPoint openedAt;
    QString title;
    watcher.onPopup = [&](QMenu* menu) {
        openedAt = menu->pos();
        title = menu->actions().value(0)->text();
        menu->close();
    };
    QPoint expected;
    RunWindow(dlg, [&] {
        QTreeWidget* tree = dlg.tree();
        dlg.handle(TreeItem::kPeripheralGroup)->setExpanded(true);
        tree->setCurrentItem(dlg.handle(TreeItem::kLan));
        // A point 20 pixels in from the window's lower right corner, away from the LAN row. The
        // two anchors are thus different places, and a menu opened at the wrong one cannot pass by
        // chance.
        const QPoint pointer = dlg.mapToGlobal(QPoint(dlg.width() - 20, dlg.height() - 20));
        QCursor::setPos(pointer);
        const QRect row = tree->visualItemRect(dlg.handle(TreeItem::kLan));
        // The pointer's position is read back from QCursor, so the expectation is what Qt reports
        // and not what was asked for.
        expected = keyboard ? tree->viewport()->mapToGlobal(row.bottomLeft()) : QCursor::pos();
        // The event carries the centre of the row, which is neither of the expected places. A menu
        // placed by the event's own position would therefore fail in both rows.
        QContextMenuEvent event(keyboard ? QContextMenuEvent::Keyboard : QContextMenuEvent::Mouse,
                                row.center(), tree->viewport()->mapToGlobal(row.center()));
        // A mouse request goes to the viewport, which is the widget under the pointer, while a
        // menu key goes to the tree, which holds the keyboard focus.
        QApplication::sendEvent(keyboard ? static_cast<QWidget*>(tree) : tree->viewport(), &event);
        dlg.reject();
    });
    QCOMPARE(title, QStringLiteral("Onboard LAN Control"));
    QCOMPARE(openedAt, expected);
}

void WindowTest::messageBoxesShowTheirWholeText_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");
    QTest::newRow("restart") << "Quenby"
                             << "Your BIOS setting has been changed. Need restart your computer."
                             << "";
    QTest::newRow("not saved")
        << "Quenby"
        << "Your BIOS setting has not been saved: port access is not available."
        << "";
    // The informative text may wrap, so the test checks its height at the label's width. The main
    // text has to stay on one line.
    QTest::newRow("port warning, long reason")
        << "TARVO-Warning"
        << "WinIO Init Fail!"
        << "ioperm(0x2e-0x2f, 0x70-0x73, 0x295-0x296, 0x1808-0x1809) failed: the kernel was "
           "built without I/O port permissions (ENOSYS)";
    QTest::newRow("range") << "TARVO-出错了!"
                           << "输入范围: 200MHz至999Mhz"
                           << "";
    QTest::newRow("integer") << "TARVO"
                             << "Please enter an integer."
                             << "";
    QTest::newRow("no PLL pair") << "Quenby"
                                 << "No CPU clock setting found for 999 MHz."
                                 << "";
    QTest::newRow("caption longer than the text") << "Quenby Control-Input Dialog"
                                                  << "OK?"
                                                  << "";
}

void WindowTest::messageBoxesShowTheirWholeText() {
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QFETCH(QString, informative);
    QWidget owner;
    tarvo::test::ModalWatcher watcher;
    bool textFits = false;
    bool informativeFits = false;
    QString measured;
    // The watcher adds its record before it calls `onBox`, so `boxes.back()` is the box in hand.
    // The labels in it live no longer than the box, so everything is measured before `done()`
    // closes it.
    watcher.onBox = [&](QMessageBox* box) {
        const QLabel* label = watcher.boxes.back().textLabel;
        const QFontMetrics fm(label->font());
        // One line, and room for all of it.
        textFits =
            label->width() >= fm.horizontalAdvance(text) && label->height() < 2 * fm.lineSpacing();
        measured = QStringLiteral("label %1x%2, text %3 px")
                       .arg(label->width())
                       .arg(label->height())
                       .arg(fm.horizontalAdvance(text));
        const QLabel* info = watcher.boxes.back().informativeLabel;
        // Lays the text out again at the label's real width, with a height limit far beyond need,
        // and asks whether the label is at least as tall as the result. Without an informative
        // text there is nothing to measure.
        informativeFits =
            informative.isEmpty() ||
            QFontMetrics(info->font())
                    .boundingRect(QRect(0, 0, info->width(), 10000), Qt::TextWordWrap, informative)
                    .height() <= info->height();
        box->done(QMessageBox::Ok);
    };
    tarvo::app::MessageBoxOk(&owner, caption, text, QMessageBox::NoIcon, informative);
    QCOMPARE(watcher.boxes.size(), std::size_t{1});
    QVERIFY2(textFits, qPrintable(measured));
    QVERIFY(informativeFits);
    // The row with a long caption and the short text "OK?" is what gives this check its weight: a
    // box sized by its text alone would cut the title.
    QVERIFY(watcher.boxes[0].size.width() >= tarvo::app::CaptionWidth(caption));
}

// A reason that names a long file is wider than the screen: the box wraps it at the screen's
// width, shows every line of it, and lies on the screen whole.
void WindowTest::aMessageWiderThanTheScreenWrapsOnIt() {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QString text = QStringLiteral("state file /home/user/.local/state/tarvo/");
    // Grows the text to at least twice the width of the screen, whatever screen and font the test
    // runs with, so no box that fits the screen can show it on one line.
    while (QFontMetrics(QApplication::font()).horizontalAdvance(text) < 2 * area.width()) {
        text += QStringLiteral("a-long-directory-name/");
    }
    text += QStringLiteral("board.json is a named pipe (FIFO), not a regular file.");
    tarvo::test::ModalWatcher watcher;
    QRect box;
    QRect label;
    int needed = 0;
    watcher.onBox = [&](QMessageBox* shown) {
        // The frame is included, because the title bar and borders must lie on the screen too.
        box = shown->frameGeometry();
        const QLabel* textLabel = watcher.boxes.back().textLabel;
        label = textLabel->geometry();
        needed = QFontMetrics(textLabel->font())
                     .boundingRect(QRect(0, 0, textLabel->width(), 100000), Qt::TextWordWrap, text)
                     .height();
        shown->done(QMessageBox::Ok);
    };
    tarvo::app::MessageBoxOk(nullptr, QStringLiteral("tarvo-sim"), text, QMessageBox::Critical);
    QCOMPARE(watcher.boxes.size(), std::size_t{1});
    QVERIFY2(area.contains(box), qPrintable(QStringLiteral("box %1,%2 %3x%4 on a screen of %5x%6")
                                                .arg(box.x())
                                                .arg(box.y())
                                                .arg(box.width())
                                                .arg(box.height())
                                                .arg(area.width())
                                                .arg(area.height())));
    QVERIFY2(
        label.height() >= needed,
        qPrintable(QStringLiteral("label %1 px high, text %2 px").arg(label.height()).arg(needed)));
}

void WindowTest::timerTickRewritesReadings() {
    Session session;
    auto& [board, io, dlg, watcher] = session;
    board.monitor = 65;  // 65 degrees, fan count 65 -> 2596 rpm, 520 mV, ...
    QString temperature;
    QString fan;
    QString clock;
    RunWindow(dlg, [&] {
        QCOMPARE(Caption(dlg.handle(TreeItem::kFan)), QStringLiteral("CPU Fan Speed"));
        // A tick comes about once a second, so three seconds leave room for a late one. One tick
        // writes all the readings, which is why the fan and clock captions can be read at once
        // when the temperature has appeared.
        QTRY_COMPARE_WITH_TIMEOUT(Caption(dlg.handle(TreeItem::kCpuTemp)),
                                  QStringLiteral("CPU Temperature - [65 Degree]"), 3000);
        fan = Caption(dlg.handle(TreeItem::kFan));
        clock = Caption(dlg.handle(TreeItem::kCpuClock));
        dlg.reject();
    });
    QCOMPARE(fan, QStringLiteral("CPU Fan Speed - [2596 RPM]"));
    QCOMPARE(clock, QStringLiteral("CPU OverClock - [200MHz]"));
}

void WindowTest::voltageCommandTouchesNoCaptionNoFlag() {
    Session session;
    auto& [board, io, dlg, watcher] = session;
    std::size_t before = 0;
    std::size_t after = 0;
    RunWindow(dlg, [&] {
        // Counted just before the command, so that the accesses made by loading the image do not
        // enter the difference.
        before = board.backend.log.size();
        dlg.OnCommand(res::ID_CHIPSET_VOLTAGE_40);
        after = board.backend.log.size();
        dlg.reject();
    });
    QCOMPARE(after - before, std::size_t{9});  // entry key x2, device select, RMW of 0x30, 0xF1
    QVERIFY(!dlg.settingChanged());
    QVERIFY(watcher.boxes.empty());
}

void WindowTest::cpuClockMoreWithoutPairShowsMessageAndWritesNothing() {
    Session session;
    auto& [board, io, dlg, watcher] = session;
    int startValue = -1;
    // OnCommand blocks in the input dialog, so the script cannot reach it. The watcher's timer
    // runs inside the dialog's own loop and calls this, which fills in the value and accepts.
    watcher.onModal = [&](QWidget* w) {
        if (auto* input = qobject_cast<tarvo::app::CClockInputDlg*>(w)) {
            startValue = input->m_nValue;
            input->m_nValue = 386;
            // Puts the member into the edit box. `accept()` judges what the box holds, so without
            // this step the start value of 200 would be taken instead of 386.
            input->UpdateData(false);
            input->accept();
        }
    };
    const auto cmosBefore = board.cmos;
    // Starts as true so that the test fails if the script never gets to the line that works it
    // out.
    bool clockWritten = true;
    RunWindow(dlg, [&] {
        dlg.OnCommand(res::ID_CPU_CLOCK_MORE);
        clockWritten = std::any_of(board.backend.log.begin(), board.backend.log.end(),
                                   [](const Access& a) { return a.op == Access::OutW; });
        dlg.reject();
    });
    QCOMPARE(startValue, 200);
    QVERIFY(!clockWritten);
    QCOMPARE(watcher.boxes.size(), std::size_t{1});
    QCOMPARE(watcher.boxes[0].text, QStringLiteral("No CPU clock setting found for 386 MHz."));
    QCOMPARE(dlg.cmos()[0xD8], cmosBefore[0xD8]);
}

void WindowTest::vgaClockMoreStoresAfterOkOnly() {
    for (const bool confirm : {false, true}) {
        Session session;
        auto& [board, io, dlg, watcher] = session;
        // 0xF4 with the low two bits of 0x05 gives 0x1F4 = 500, the expected start value. The
        // remaining bit of 0x05, 0x04, belongs to something else. Storing 600 = 0x258 puts 0x58
        // into 0xA0 and 0x04 | 0x02 = 0x06 into 0xA1.
        board.cmos[0xA0] = 0xF4;
        board.cmos[0xA1] = 0x05;
        int startValue = -1;
        QString prompt;
        watcher.onModal = [&](QWidget* w) {
            if (auto* input = qobject_cast<tarvo::app::CClockInputDlg*>(w)) {
                startValue = input->m_nValue;
                prompt = input->m_strPrompt;
                if (confirm) {
                    input->m_nValue = 600;
                    input->UpdateData(false);
                    input->accept();
                } else {
                    input->reject();
                }
            }
        };
        RunWindow(dlg, [&] {
            dlg.OnCommand(res::ID_VGA_CLOCK_MORE);
            dlg.reject();
        });
        QCOMPARE(startValue, 500);
        QCOMPARE(prompt, QStringLiteral("Enter Target Frequency(425-650MHz)."));
        QCOMPARE(dlg.settingChanged(), confirm);
        QCOMPARE(int(dlg.cmos()[0xA0]), confirm ? 0x58 : 0xF4);
        QCOMPARE(int(dlg.cmos()[0xA1]), confirm ? 0x06 : 0x05);  // bits 7-2 kept
    }
}

void WindowTest::terminationSignalCancelsWhateverIsOpen_data() {
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("value");
    QTest::newRow("input dialog, out-of-range value in the focused box") << "input"
                                                                         << "1500";
    QTest::newRow("input dialog, empty focused box") << "input"
                                                     << "";
    QTest::newRow("range message after OK with 5") << "box"
                                                   << "5";
    QTest::newRow("integer message after OK with nothing") << "box"
                                                           << "";
    QTest::newRow("About box") << "about"
                               << "";
    QTest::newRow("popup menu") << "popup"
                                << "";
}

// A BIOS change, then a termination signal while a dialog, a message or a menu is open: the run
// ends with exactly one write-back, the dialog as cancelled (nothing reaches the clock register),
// no further box opens (the restart message goes to stderr) and no window is left.
void WindowTest::terminationSignalCancelsWhateverIsOpen() {
    QFETCH(QString, open);
    QFETCH(QString, value);
    Board board;
    // Built by hand instead of with a Session, because the signal handler has to sit between the
    // window and the watcher: it refers to `dlg`, so it must be made after it and destroyed before
    // it.
    tarvo::hw::PortIo io(board.backend);
    CTARVODlg dlg(io);
    tarvo::app::TerminationSignals signals_([&dlg](int) { dlg.EndRunFromOutside(); });
    tarvo::test::ModalWatcher watcher;
    bool raised = false;
    // Several callbacks can ask for the signal in one run, and the first one wins. `std::exchange`
    // returns the old value while it sets the flag, so `raise` is reached once.
    auto raiseOnce = [&] {
        if (!std::exchange(raised, true)) {
            ::raise(SIGTERM);
        }
    };
    watcher.onModal = [&](QWidget* w) {
        if (auto* input = qobject_cast<tarvo::app::CClockInputDlg*>(w)) {
            auto* box = qobject_cast<QLineEdit*>(input->GetDlgItem(res::IDC_VALUE));
            // The text is set directly, without `m_nValue`, since an empty box cannot be expressed
            // as a number. The focus makes it the box whose content would be checked when the
            // focus leaves it, and closing by a signal must not bring up that complaint.
            box->setText(value);
            box->setFocus();
            if (open == "input") {
                raiseOnce();
            } else {
                // Left to the event loop so that the watcher's timeout has returned before
                // `accept()` opens its message box. Called from here, the box's nested loop would
                // run inside that timeout, and the timer would not fire again to find the box.
                QTimer::singleShot(0, input, &tarvo::app::CClockInputDlg::accept);
            }
        } else if (open == "about") {
            raiseOnce();
        }
    };
    std::size_t boxesBeforeSignal = 0;
    watcher.onBox = [&](QMessageBox*) {
        boxesBeforeSignal = watcher.boxes.size();
        raiseOnce();  // the signal closes this box
    };
    watcher.onPopup = [&](QMenu*) { raiseOnce(); };
    const int result = RunWindow(dlg, [&] {
        // Done first so that a restart message is due at the end. Without a change there would be
        // nothing for the termination to keep off the screen.
        dlg.OnCommand(res::ID_LAN_DISABLED);
        if (open == "about") {
            dlg.OnCommand(res::ID_ABOUT);
        } else if (open == "popup") {
            dlg.handle(TreeItem::kPeripheralGroup)->setExpanded(true);
            dlg.tree()->setCurrentItem(dlg.handle(TreeItem::kLan));
            const QRect r = dlg.tree()->visualItemRect(dlg.handle(TreeItem::kLan));
            QTest::mouseClick(dlg.windowHandle(), Qt::RightButton, {},
                              dlg.tree()->viewport()->mapTo(&dlg, r.center()));
        } else {
            dlg.OnCommand(res::ID_CPU_CLOCK_MORE);
        }
    });
    // Proves that the dialog, box or menu of this row did open. The next check rules out that the
    // watcher's deadline closed it instead of the signal.
    QVERIFY(raised);
    QVERIFY(!watcher.expired());
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(board.writeBacks(), 1);
    QVERIFY(dlg.cmos()[0xDB] & 0x04);
    QVERIFY(std::none_of(board.backend.log.begin(), board.backend.log.end(),
                         [](const Access& a) { return a.op == Access::OutW; }));
    QCOMPARE(watcher.boxes.size(), boxesBeforeSignal);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        QVERIFY2(!w->isVisible(), qPrintable(w->windowTitle() + " is still on screen"));
    }
    // The request is process-wide. Left standing, it would end the run of the next test at once,
    // as the test below does on purpose.
    QVERIFY(!tarvo::app::EndOfRunRequested());
}

void WindowTest::terminationSignalBeforeTheRunEndsItAtOnce() {
    Session session;
    auto& [board, io, dlg, watcher] = session;
    board.backend.enableResult = {false, "simulated refusal"};
    tarvo::app::RequestEndOfRun();  // as the signal handler does before the window has a run
    // Calls DoModal directly: the window is never shown, so a script given to RunWindow would not
    // be reached.
    const int result = dlg.DoModal();
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!dlg.isVisible());
    QVERIFY(watcher.boxes.empty());  // the port warning went to stderr
    // Even a run that ends before it has begun goes through the write-back.
    QCOMPARE(board.writeBacks(), 1);
}

void WindowTest::faultSeenAtTheWriteBackOfATerminationGoesToStderr() {
    Session session;
    auto& [board, io, dlg, watcher] = session;
    RunWindow(dlg, [&] {
        dlg.OnCommand(res::ID_LOGO_DISABLE);
        dlg.EndRunFromOutside();
        // The end of the run has been asked for already and the script returns right here, so no
        // tick of an open window sees the fault first and shows it in a box.
        board.backend.fault = "the board stopped answering";  // noticed after the write-back
    });
    QVERIFY(watcher.boxes.empty());
    QVERIFY(!dlg.portAccessEnabled());  // the fault was seen, and no success is claimed
    QCOMPARE(board.writeBacks(), 1);
}

void WindowTest::failedSignalSocketIsReportedAndSignalsStillArrive() {
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    // A copy, so that the hard limit stays as it was. An unprivileged process can raise its soft
    // limit again no further than the hard one.
    rlimit none = saved;
    none.rlim_cur = 0;  // no new descriptor: the signal socket cannot be made
    // Descriptors that are open already keep working; the limit stops new ones. Only the
    // constructor runs before the limit is put back, and the checks come after that, because a
    // failing macro returns from the function and would leave the rest of the tests without
    // descriptors.
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &none) == 0);
    int received = 0;
    {
        tarvo::app::TerminationSignals signals_([&](int signal) { received = signal; });
        ::setrlimit(RLIMIT_NOFILE, &saved);
        QVERIFY(!signals_.problem().empty());
        ::raise(SIGHUP);
        // Runs the event loop until the signal has been passed on. A plain comparison could come
        // too early, since the callback need not run inside `raise`.
        QTRY_COMPARE(received, SIGHUP);
    }
}

void WindowTest::aboutBoxOpensFromMenuAndSystemCommandsOnly() {
    Session session;
    auto& [board, io, dlg, watcher] = session;
    QStringList opened;
    watcher.onModal = [&](QWidget* w) {
        if (auto* about = qobject_cast<tarvo::app::CAboutDlg*>(w)) {
            opened << about->windowTitle();
            // Each About box blocks the command that opened it, so it has to be closed here for
            // the script to go on.
            about->reject();
        }
    };
    int afterMenu = 0;
    RunWindow(dlg, [&] {
        dlg.OnCommand(res::ID_ABOUT);
        afterMenu = opened.size();
        // The About entry's command is 0x0010; the low four bits belong to the platform.
        for (const int command : {0x0010, 0x001F, 0x0020, 0xF060}) {
            dlg.OnSysCommand(command);
        }
        dlg.reject();
    });
    QCOMPARE(afterMenu, 1);
    // One from the menu, one for 0x0010 and one for 0x001F, which is 0x0010 once its low four bits
    // are dropped. 0x0020 and 0xF060 differ above those bits and open nothing.
    QCOMPARE(opened, (QStringList{"About Quenby", "About Quenby", "About Quenby"}));
    QVERIFY(!dlg.settingChanged());
    QCOMPARE(board.writeBacks(), 1);
}

void WindowTest::minimizedIconPosition_data() {
    QTest::addColumn<int>("clientWidth");
    QTest::addColumn<int>("x");
    // The expected values follow (width - 32 + 1) / 2 in whole numbers: 36 gives 5 / 2 = 2, and
    // 100 gives 69 / 2 = 34.
    QTest::newRow("36 wide") << 36 << 2;
    QTest::newRow("31 wide") << 31 << 0;
    // The icon is wider than the area: (30 - 32 + 1) / 2 is -1 / 2, which integer division makes
    // 0. Rounding down would put the icon at -1.
    QTest::newRow("30 wide truncates toward zero") << 30 << 0;
    QTest::newRow("100 wide") << 100 << 34;
}

void WindowTest::minimizedIconPosition() {
    QFETCH(int, clientWidth);
    QFETCH(int, x);
    QCOMPARE(tarvo::app::MinimizedIconPosition(QSize(clientWidth, 40), QSize(32, 32)).x(), x);
    // The same sizes turned on their side, so that the vertical position is held to the same rule.
    QCOMPARE(tarvo::app::MinimizedIconPosition(QSize(40, clientWidth), QSize(32, 32)).y(), x);
}

void WindowTest::saveWithoutPortAccessSaysAtOnceThatNothingWasSaved() {
    Session session;
    auto& [board, io, dlg, watcher] = session;
    board.backend.enableResult = {false, "simulated refusal"};
    std::size_t boxesAfterSave = 0;
    RunWindow(dlg, [&] {
        dlg.OnCommand(res::ID_FILE_SAVE);
        // Taken before the run is ended, to tell a message shown by Save itself from one that
        // waits for the close.
        boxesAfterSave = watcher.boxes.size();
        dlg.reject();
    });
    // The start-up warning, then the save's own message at once.
    QCOMPARE(boxesAfterSave, std::size_t{2});
    QCOMPARE(watcher.boxes[1].caption, QStringLiteral("Quenby"));
    QCOMPARE(watcher.boxes[1].text, QStringLiteral("Your BIOS setting has not been saved."));
    QCOMPARE(watcher.boxes[1].informative, QStringLiteral("Port access is not available."));
    QCOMPARE(watcher.boxes.size(), std::size_t{2});  // no change, so nothing more at the close
}

void WindowTest::theLowerCaseIKeepsItsDot_data() {
    QTest::addColumn<qreal>("scale");
    QTest::newRow("100 %") << 1.0;
    QTest::newRow("200 %") << 2.0;
}

void WindowTest::theLowerCaseIKeepsItsDot() {
    // The letters as the tree and the help lines draw them, in the window's own font: an "i"
    // whose dot runs into its stem reads as an "l" ("Chlpset", "Monltor").
    QFETCH(qreal, scale);
    Session session;
    const QFont font = session.dlg.tree()->font();
    // One font for both places means that measuring it once covers the tree and the help lines.
    QCOMPARE(font, session.dlg.helpLine(0)->font());
    // Rows of the letter's picture with ink in them.
    auto inkRows = [&](const QString& letter) {
        // The picture is 40 by 40 logical units. At a scale of 2 it has 80 by 80 pixels, and the
        // device pixel ratio set next lets the drawing code keep its logical coordinates while the
        // letter gets twice the detail.
        QImage image(QSize(40, 40) * scale, QImage::Format_RGB32);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(10, 30, letter);
        painter.end();
        std::vector<bool> rows;
        for (int y = 0; y < image.height(); ++y) {
            bool ink = false;
            for (int x = 0; x < image.width(); ++x) {
                // Pixels in the lighter half of the gray scale count as blank, so the pale edges
                // of smoothed letters do not close the gap under the dot.
                ink = ink || qGray(image.pixel(x, y)) < 128;
            }
            rows.push_back(ink);
        }
        return rows;
    };
    // Blank rows between the first and the last row with ink.
    auto gaps = [](const std::vector<bool>& rows) {
        const auto first = std::find(rows.begin(), rows.end(), true);
        // The base of the reverse iterator lies one past the last row with ink. For rows 0 1 0 1 1
        // 0 the range covers 1 0 1 1 and the count is 1. If nothing was drawn, `first` is the end
        // and `last` the beginning, so the result is 0 and the check of the "i" fails.
        const auto last = std::find(rows.rbegin(), rows.rend(), true).base();
        return first < last ? std::count(first, last, false) : 0;
    };
    QVERIFY(gaps(inkRows(QStringLiteral("i"))) >= 1);
    QCOMPARE(gaps(inkRows(QStringLiteral("l"))), 0);  // the measure sees a whole stem as one
}

void WindowTest::exitMessageTellsWhatReachedTheBoard_data() {
    // Steps: "logo" (Disable), "lan" (Disabled), "cpu 240" (More..., 240 typed, OK), "save",
    // "lose" (the board is lost and the next tick sees it); every run ends with File, Exit.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("atExit");  // the text of the message at the end; none: empty
    const QString restart =
        QStringLiteral("Your BIOS setting has been changed. Need restart your computer.");
    const QString notSaved =
        QStringLiteral("Your BIOS setting has not been saved: port access is not available.");
    QTest::newRow("saved, then lost") << QStringList{"logo", "save", "lose"} << restart;
    QTest::newRow("lost before any save") << QStringList{"logo", "lose"} << notSaved;
    // What was saved earlier does not count for the change made after it: that one never reached
    // the board, so the message is about the loss.
    QTest::newRow("saved, changed again, lost")
        << QStringList{"logo", "save", "lan", "lose"} << notSaved;
    QTest::newRow("saved, no loss") << QStringList{"logo", "save"} << restart;
    QTest::newRow("typed CPU target, lost") << QStringList{"cpu 240", "lose"} << notSaved;
    // A typed CPU target asks for no restart by itself. Once it is saved, nothing is left to tell
    // at the exit, even if the board is lost later; lost before a save, it is reported like any
    // other change.
    QTest::newRow("typed CPU target, saved, lost")
        << QStringList{"cpu 240", "save", "lose"} << QString();
    QTest::newRow("typed CPU target") << QStringList{"cpu 240"} << QString();
}

void WindowTest::exitMessageTellsWhatReachedTheBoard() {
    QFETCH(QStringList, steps);
    QFETCH(QString, atExit);
    Session session;
    auto& [board, io, dlg, watcher] = session;
    watcher.onModal = [&](QWidget* w) {
        if (auto* input = qobject_cast<tarvo::app::CClockInputDlg*>(w)) {
            input->m_nValue = 240;
            input->UpdateData(false);
            input->accept();
        }
    };
    std::size_t boxesBeforeExit = 0;
    RunWindow(dlg, [&] {
        for (const QString& step : steps) {
            if (step == "logo") {
                dlg.OnCommand(res::ID_LOGO_DISABLE);
            } else if (step == "lan") {
                dlg.OnCommand(res::ID_LAN_DISABLED);
            } else if (step == "cpu 240") {
                dlg.OnCommand(res::ID_CPU_CLOCK_MORE);
            } else if (step == "save") {
                dlg.OnCommand(res::ID_FILE_SAVE);
            } else if (step == "lose") {
                board.backend.fault = "The CMOS file could not be written.";
                // A timer event made by hand stands in for the next tick, so the step does not
                // have to wait for the window's own timer.
                QTimerEvent tick(0);
                QCoreApplication::sendEvent(&dlg, &tick);
                // Waits until the watcher has recorded the warning about the fault. Otherwise it
                // could come after `boxesBeforeExit` is taken and be counted as a message of the
                // exit. The result is dropped, since the final comparison fails anyway if the
                // warning is late.
                static_cast<void>(QTest::qWaitFor(
                    [&] {
                        return !watcher.boxes.empty() &&
                               watcher.boxes.back().caption == QStringLiteral("TARVO-Warning");
                    },
                    2000));
            }
        }
        boxesBeforeExit = watcher.boxes.size();
        dlg.OnCommand(res::ID_FILE_EXIT);
    });
    QStringList shownAtExit;
    for (std::size_t i = boxesBeforeExit; i < watcher.boxes.size(); ++i) {
        shownAtExit << watcher.boxes[i].text;
    }
    // Compares whole lists, so a second message at the exit fails the row as surely as a missing
    // one.
    QCOMPARE(shownAtExit, atExit.isEmpty() ? QStringList() : QStringList{atExit});
}

void WindowTest::keyboardReachesPopupAndMenuBar_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("opened");  // the first entry of the menu that opens
    QTest::newRow("Shift+F10: the selected item's menu")
        << int(Qt::Key_F10) << int(Qt::ShiftModifier) << QStringLiteral("Full Screen Logo");
    QTest::newRow("F10: the menu bar's first menu")
        << int(Qt::Key_F10) << int(Qt::NoModifier) << QStringLiteral("&Save");
}

void WindowTest::keyboardReachesPopupAndMenuBar() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, opened);
    Session session;
    auto& [board, io, dlg, watcher] = session;
    QString first;
    watcher.onPopup = [&](QMenu* menu) {
        if (!menu->actions().isEmpty()) {
            first = menu->actions().front()->text();
        }
        menu->close();
    };
    RunWindow(dlg, [&] {
        dlg.tree()->setCurrentItem(dlg.handle(TreeItem::kLogo));
        dlg.tree()->setFocus();
        // Through the window, as the window system delivers it: to the focused tree first.
        QTest::keyClick(dlg.windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Gives the menu time to open and the watcher time to note its first entry. If no menu
        // comes, `first` stays empty and the comparison after the run fails.
        static_cast<void>(QTest::qWaitFor([&] { return !first.isEmpty(); }, 2000));
        dlg.reject();
    });
    QCOMPARE(first, opened);
    QVERIFY(watcher.boxes.empty());
}

void WindowTest::ticksGoOnWhileTheFaultMessageIsOpen() {
    // The fault is seen by a tick of the window's own timer; its message stays up three seconds.
    Session session;
    auto& [board, io, dlg, watcher] = session;
    std::size_t atOpen = 0;
    std::size_t atClose = 0;
    // With `onBox` set, the watcher does not press OK, and it hands each box over once, so the box
    // stays open until the timer below accepts it.
    watcher.onBox = [&](QMessageBox* box) {
        atOpen = dlg.history().size();
        // 3.3 seconds hold at least three ticks when they come once a second, one more than the
        // test asks for. The box is the timer's context, so nothing fires if it has been closed by
        // then.
        QTimer::singleShot(3300, box, [&, box] {
            atClose = dlg.history().size();
            box->accept();
        });
    };
    RunWindow(dlg, [&] {
        board.backend.fault = "The CMOS file could not be written.";
        // Has to cover the wait for the tick that sees the fault as well as the time the box stays
        // open. `atClose` is still 0 until the box is about to be accepted.
        static_cast<void>(QTest::qWaitFor([&] { return atClose != 0; }, 8000));
        dlg.reject();
    });
    QCOMPARE(watcher.boxes.size(), std::size_t{1});
    // A tick a second; a loaded machine may lose one.
    QVERIFY2(atClose >= atOpen + 2,
             qPrintable(
                 QStringLiteral("%1 ticks recorded while the box was open").arg(atClose - atOpen)));
}

void WindowTest::escInAMenuOfTheBarLeavesTheBar() {
    // F10, then Esc in the "File" menu: the keys are the tree's again, so the arrows move its
    // selection, not an unseen highlight in the menu bar.
    Session session;
    auto& [board, io, dlg, watcher] = session;
    watcher.onPopup = [](QMenu* menu) { QTest::keyClick(menu, Qt::Key_Escape); };
    QWidget* focusAfter = nullptr;
    RunWindow(dlg, [&] {
        dlg.tree()->setFocus();
        QTest::keyClick(dlg.windowHandle(), Qt::Key_F10);
        static_cast<void>(
            QTest::qWaitFor([&] { return QApplication::activePopupWidget() == nullptr; }, 2000));
        // Time for the events that follow the closing of the menu, so the focus is read after it
        // has settled.
        QTest::qWait(50);
        focusAfter = dlg.focusWidget();
        dlg.reject();
    });
    QCOMPARE(focusAfter, static_cast<QWidget*>(dlg.tree()));
}

void WindowTest::altAloneLeavesTheKeysToTheTree() {
    // Alt pressed and released alone puts the menu bar in no keyboard mode, as on the GNOME
    // desktop (Qt's mode would be unseen, and Enter would open "File" instead of ending the
    // run): the next arrow moves the tree's selection.
    Session session;
    auto& [board, io, dlg, watcher] = session;
    QAction* active = nullptr;
    QWidget* focusAfter = nullptr;
    QTreeWidgetItem* selectedAfter = nullptr;
    bool popupOpened = false;
    watcher.onPopup = [&](QMenu* menu) {
        popupOpened = true;
        menu->close();
    };
    RunWindow(dlg, [&] {
        dlg.tree()->setCurrentItem(dlg.handle(TreeItem::kLogo));
        dlg.tree()->setFocus();
        // As X11 reports it: the press already carries the Alt modifier, the release not.
        QTest::keyPress(dlg.windowHandle(), Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(dlg.windowHandle(), Qt::Key_Alt);
        QTest::qWait(50);
        active = dlg.menuBar()->activeAction();
        focusAfter = dlg.focusWidget();
        // The proof by effect: if the menu bar had taken the keyboard, this key would not reach
        // the tree. From the logo item the selection goes up one row, to the group that holds it,
        // which the check on its parent expects.
        QTest::keyClick(dlg.windowHandle(), Qt::Key_Up);
        QTest::qWait(50);
        selectedAfter = dlg.tree()->currentItem();
        dlg.reject();
    });
    QCOMPARE(active, static_cast<QAction*>(nullptr));
    QCOMPARE(focusAfter, static_cast<QWidget*>(dlg.tree()));
    QCOMPARE(selectedAfter, dlg.handle(TreeItem::kLogo)->parent());
    QVERIFY(!popupOpened);
}

// Makes a `main` with a QApplication and runs the class. The moc output is included below because
// the Q_OBJECT class is declared in this source file and not in a header; without it the program
// would not link.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
