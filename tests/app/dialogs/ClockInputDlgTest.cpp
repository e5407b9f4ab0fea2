// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "ModalWatcher.h"
#include "RunModal.h"
#include "app/ClockInputDlg.h"
#include "app/DialogUnits.h"
#include "res/Ids.h"

using tarvo::app::CClockInputDlg;
using tarvo::app::DialogUnits;
using tarvo::test::ModalWatcher;
using tarvo::test::RunModal;
using tarvo::test::SeenBox;
using tarvo::test::Settle;
namespace res = tarvo::res;

namespace {

// Drives the clock input dialog with simulated keys and clicks and checks its layout, its number
// parsing, the exchange between its members and its boxes, and the messages it shows. The tests
// that run the dialog set m_nValue first, start DoModal through RunModal and act from a script
// lambda. The lambda copies what it sees into locals, which are compared once the run has ended.
// ModalWatcher collects the message boxes, and Kinds turns them into a list of words, so that one
// comparison covers their number, order and owner. Settle stands between an action and the
// readings that depend on it.
const QString kRangeText = QString::fromUtf8("输入范围: 200MHz至999Mhz");
const QString kRangeCaption = QString::fromUtf8("TARVO-出错了!");
const QString kIntegerText = QStringLiteral("Please enter an integer.");

// Finds the controls by id and casts them to the expected class; a missing control or one of
// another class gives null. The pointers belong to the dialog and must not be used after it is
// gone.
struct Controls {
    explicit Controls(const CClockInputDlg& dlg)
        : ok(qobject_cast<QPushButton*>(dlg.GetDlgItem(res::IDOK))),
          cancel(qobject_cast<QPushButton*>(dlg.GetDlgItem(res::IDCANCEL))),
          value(qobject_cast<QLineEdit*>(dlg.GetDlgItem(res::IDC_VALUE))),
          prompt(qobject_cast<QLineEdit*>(dlg.GetDlgItem(res::IDC_PROMPT))) {}
    QPushButton* ok;
    QPushButton* cancel;
    QLineEdit* value;
    QLineEdit* prompt;
};

// What a user does to replace the number: click into the box, select all, type.
void TypeNumber(QLineEdit* box, const QString& text) {
    // The click gives the box the focus, so that a later Tab or a click elsewhere is a real focus
    // loss and sets off the dialog's check.
    QTest::mouseClick(box, Qt::LeftButton);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    // Deleting on its own matters for an empty `text`: keyClicks then sends nothing, and the box
    // has to be left empty.
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

// The owner is compared too, so the same message shown over another window, or with no owner, does
// not count.
bool IsRangeMessage(const SeenBox& m, const QWidget* owner) {
    return m.text == kRangeText && m.caption == kRangeCaption && m.icon == QMessageBox::NoIcon &&
           m.buttons == QMessageBox::Ok && m.owner == owner;
}

// Looks at neither caption nor icon; notAnInteger checks the icon by itself.
bool IsIntegerMessage(const SeenBox& m, const QWidget* owner) {
    return m.text == kIntegerText && m.buttons == QMessageBox::Ok && m.owner == owner;
}

// Gives one word for each message, in the order shown. An unexpected message keeps its text after
// "other: ", so a failed comparison prints what appeared.
QStringList Kinds(const std::vector<SeenBox>& seen, const QWidget* owner) {
    QStringList kinds;
    for (const SeenBox& m : seen) {
        kinds << (IsRangeMessage(m, owner)     ? QStringLiteral("range")
                  : IsIntegerMessage(m, owner) ? QStringLiteral("integer")
                                               : QStringLiteral("other: ") + m.text);
    }
    return kinds;
}

}  // namespace

// A slot whose name ends in _data fills the table for the test of the same name, which then runs
// once for each row. Each test that needs a dialog makes its own, so no value or focus carries
// over.
class ClockInputDlgTest : public QObject {
    Q_OBJECT

private slots:
    void templateDialog();
    void templateControls_data();
    void templateControls();
    void tabOrderAndStyles();
    void initialFocusIsOk();
    void loadsMembers_data();
    void loadsMembers();
    void parseInteger_data();
    void parseInteger();
    void numberBoxRefusesTypedNonDigits();
    void rangeCheckOnFocusLoss_data();
    void rangeCheckOnFocusLoss();
    void checkOnTheWayToCancel_data();
    void checkOnTheWayToCancel();
    void enterInNumberBoxChecksOnce();
    void clickOnOkFromNumberBoxChecksOnce();
    void okChecksUntouchedStartValue_data();
    void okChecksUntouchedStartValue();
    void notAnInteger_data();
    void notAnInteger();
    void notAnIntegerWithOutOfRangePreviousValue();
    void promptShownAgainAfterReset();
};

void ClockInputDlgTest::templateDialog() {
    CClockInputDlg dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Quenby Control-Input Dialog"));
    // value(0) gives an empty string when the list is empty, so a font without a family fails the
    // comparison instead of reading past the list.
    QCOMPARE(dlg.font().families().value(0), QString::fromUtf8("新宋体"));
    QCOMPARE(dlg.font().pointSize(), 12);
    // The named face is missing here; a CJK face stands in, not a Latin-only default.
    QCOMPARE(QFontInfo(dlg.font()).family(), QStringLiteral("WenQuanYi Micro Hei"));

    const DialogUnits units(dlg.font());
    QCOMPARE(dlg.size(), QSize(units.x(148), units.y(62)));
    // Equal limits fix the size, in keeping with the missing minimize and maximize buttons checked
    // next.
    QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
    QVERIFY(!(dlg.windowFlags() & Qt::WindowMinMaxButtonsHint));
    QCOMPARE(dlg.m_nValue, 0);
    QVERIFY(dlg.m_strPrompt.isEmpty());
}

// The rectangles are left, top, width and height in dialog units. templateControls turns them into
// pixels with the dialog's own font, so the rows hold for whatever size that font has.
void ClockInputDlgTest::templateControls_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("unitsRect");
    QTest::newRow("OK") << 1 << "QPushButton"
                        << "OK" << QRect(5, 39, 50, 14);
    QTest::newRow("Cancel") << 2 << "QPushButton"
                            << "Cancel" << QRect(84, 39, 50, 14);
    QTest::newRow("number box") << 1002 << "QLineEdit"
                                << "" << QRect(59, 20, 27, 12);
    QTest::newRow("prompt line") << 1003 << "QLineEdit"
                                 << "" << QRect(4, 4, 141, 12);
}

void ClockInputDlgTest::templateControls() {
    QFETCH(int, id);
    QFETCH(QString, className);
    QFETCH(QString, text);
    QFETCH(QRect, unitsRect);

    CClockInputDlg dlg;
    const DialogUnits units(dlg.font());
    QWidget* control = dlg.GetDlgItem(id);
    QVERIFY(control != nullptr);
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
    QCOMPARE(control->parentWidget(), &dlg);
    QCOMPARE(control->geometry(),
             units.rect(unitsRect.x(), unitsRect.y(), unitsRect.width(), unitsRect.height()));
    // The class name was compared above and a mismatch ends the test there, so a control that is
    // not a push button is a line edit here and the second cast cannot give null.
    const QString shown = qobject_cast<QPushButton*>(control)
                              ? qobject_cast<QPushButton*>(control)->text()
                              : qobject_cast<QLineEdit*>(control)->text();
    QCOMPARE(shown, text);
}

void ClockInputDlgTest::tabOrderAndStyles() {
    CClockInputDlg dlg;
    const Controls c(dlg);
    QVERIFY(dlg.GetDlgItem(1004) == nullptr);

    // Tab order is template order, and wraps around.
    const QList<QWidget*> order = {c.ok, c.cancel, c.value, c.prompt, c.ok};
    // The list has five entries with OK at both ends, so the four steps check OK to Cancel, Cancel
    // to number, number to prompt, and prompt back to OK.
    for (qsizetype i = 0; i + 1 < order.size(); ++i) {
        QWidget* next = order[i]->nextInFocusChain();
        // The focus chain also holds widgets that Tab does not stop at; these are passed over to
        // reach the one that the key would really go to.
        while (next != nullptr && !(next->focusPolicy() & Qt::TabFocus)) {
            next = next->nextInFocusChain();
        }
        QCOMPARE(next, order[i + 1]);
    }
    for (QWidget* w : {static_cast<QWidget*>(c.ok), static_cast<QWidget*>(c.cancel),
                       static_cast<QWidget*>(c.value), static_cast<QWidget*>(c.prompt)}) {
        // StrongFocus takes the focus by Tab and by click. The read-only prompt line has it as
        // well, which makes it the next stop after the number box.
        QCOMPARE(w->focusPolicy(), Qt::StrongFocus);
    }

    QVERIFY(c.ok->isDefault());
    QVERIFY(!c.cancel->isDefault());
    QVERIFY(c.value->hasFrame());
    QVERIFY(!c.value->isReadOnly());
    QVERIFY(!c.prompt->hasFrame());
    QVERIFY(c.prompt->isReadOnly());
}

void ClockInputDlgTest::initialFocusIsOk() {
    CClockInputDlg dlg;
    ModalWatcher watcher;
    QWidget* focus = nullptr;
    const auto run = RunModal(
        dlg, [&] { return dlg.DoModal(); },
        [&] {
            (void)QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, 2000);
            // Noted while the dialog is open, since the focus is gone from its controls once it
            // has closed. The comparison waits until after the run because QCOMPARE leaves only
            // the function it stands in, which here would be the lambda.
            focus = QApplication::focusWidget();
            dlg.reject();
        });
    QVERIFY(run.scriptRan);
    QVERIFY(!run.timedOut);
    QCOMPARE(focus, Controls(dlg).ok);
    QCOMPARE(run.result, res::IDCANCEL);
    QVERIFY(watcher.boxes.empty());
}

void ClockInputDlgTest::loadsMembers_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("negative") << -45 << "-45";
    QTest::newRow("zero") << 0 << "0";
    QTest::newRow("in range") << 425 << "425";
    QTest::newRow("largest") << 2147483647 << "2147483647";
    // Written as a subtraction because 2147483648 does not fit an int: the plain literal with a
    // minus sign would have a wider type than the int column.
    QTest::newRow("smallest") << (-2147483647 - 1) << "-2147483648";
}

void ClockInputDlgTest::loadsMembers() {
    QFETCH(int, value);
    QFETCH(QString, expected);
    CClockInputDlg dlg;
    const Controls c(dlg);
    dlg.m_nValue = value;
    dlg.m_strPrompt = QStringLiteral("CPU clock, 200-500 MHz");
    // UpdateData(false) carries the members to the controls, UpdateData(true) the controls back to
    // the members.
    QVERIFY(dlg.UpdateData(false));
    QCOMPARE(c.value->text(), expected);
    QCOMPARE(c.prompt->text(), dlg.m_strPrompt);

    // And back: what was loaded reads back as the same number.
    dlg.m_nValue = 1;
    dlg.m_strPrompt.clear();
    // Both members were changed beforehand, so the old values can only come back from the
    // controls.
    QVERIFY(dlg.UpdateData(true));
    QCOMPARE(dlg.m_nValue, value);
    QCOMPARE(dlg.m_strPrompt, QStringLiteral("CPU clock, 200-500 MHz"));
}

// In rows that are not valid the value is a mere filler, which parseInteger does not compare.
void ClockInputDlgTest::parseInteger_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "425" << true << 425;
    QTest::newRow("blanks around") << " \t42 " << true << 42;
    QTest::newRow("plus sign") << "+7" << true << 7;
    QTest::newRow("minus sign") << "-200" << true << -200;
    QTest::newRow("leading zeros") << "000999" << true << 999;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    // The smallest int has no positive counterpart, so a parser that reads 2147483648 into an int
    // and negates it afterwards would fail on this row.
    QTest::newRow("smallest") << "-2147483648" << true << (-2147483647 - 1);
    QTest::newRow("one too large") << "2147483648" << false << 0;
    QTest::newRow("one too small") << "-2147483649" << false << 0;
    // Cut to 32 bits this would be 1215752191, which looks like a good number, so the overflow has
    // to be noticed and not just the sign of the outcome.
    QTest::newRow("far too large") << "99999999999" << false << 0;
    // Thirty digits overflow 64 bits as well, so reading into a wider integer without an overflow
    // check is not enough.
    QTest::newRow("many digits") << "123456789012345678901234567890" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "  " << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("two signs") << "--5" << false << 0;
    QTest::newRow("trailing letter") << "12a" << false << 0;
    QTest::newRow("blank inside") << "1 2" << false << 0;
    QTest::newRow("hex") << "0x10" << false << 0;
    QTest::newRow("decimal point") << "2.5" << false << 0;
    // Arabic-Indic digits for 333. Unicode counts them as digits, so a test such as QChar::isDigit
    // would let them through; the parser must take only 0 to 9.
    QTest::newRow("other digits") << QString::fromUtf8("٣٣٣") << false << 0;
}

void ClockInputDlgTest::parseInteger() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    const std::optional<int> parsed = CClockInputDlg::ParseInteger(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid) {
        QCOMPARE(*parsed, value);
    }
}

void ClockInputDlgTest::numberBoxRefusesTypedNonDigits() {
    CClockInputDlg dlg;
    const Controls c(dlg);
    // Puts the starting m_nValue of 0 into the box, which is why the texts below begin with "0".
    dlg.UpdateData(false);
    QTest::keyClick(c.value, Qt::Key_End);
    // Of these ten characters only 1, 2 and 3 get in, behind the 0 already there: "0123".
    QTest::keyClicks(c.value, QStringLiteral("12a-b +3.x"));
    QCOMPARE(c.value->text(), QStringLiteral("0123"));
    // Backspace is not a digit either, yet it must still edit the text.
    QTest::keyClick(c.value, Qt::Key_Backspace);
    QCOMPARE(c.value->text(), QStringLiteral("012"));

    // Pasting is not typing: the box takes what the clipboard holds.
    QApplication::clipboard()->setText(QStringLiteral("-37"));
    QTest::keyClick(c.value, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(c.value, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(c.value->text(), QStringLiteral("-37"));
    // The minus sign that cannot be typed is accepted by the exchange once it has been pasted, and
    // no range check takes place here.
    QVERIFY(dlg.UpdateData(true));
    QCOMPARE(dlg.m_nValue, -37);
}

// The rows sit on both edges of the range: 200 and 999 are allowed, 199 and 1000 are the nearest
// numbers outside. Tab and Backtab both occur with passing and with refused numbers, so the check
// is seen for either direction.
void ClockInputDlgTest::rangeCheckOnFocusLoss_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("leaveKey");
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("value");
    QTest::newRow("200 passes") << "200" << int(Qt::Key_Tab) << 0 << 200;
    QTest::newRow("999 passes") << "999" << int(Qt::Key_Backtab) << 0 << 999;
    QTest::newRow("199 resets") << "199" << int(Qt::Key_Tab) << 1 << 200;
    QTest::newRow("1000 resets") << "1000" << int(Qt::Key_Backtab) << 1 << 200;
    QTest::newRow("0 resets") << "0" << int(Qt::Key_Tab) << 1 << 200;
}

void ClockInputDlgTest::rangeCheckOnFocusLoss() {
    QFETCH(QString, typed);
    QFETCH(int, leaveKey);
    QFETCH(int, messages);
    QFETCH(int, value);

    CClockInputDlg dlg;
    const Controls c(dlg);
    // In range, but equal to none of the expected results, so a value left unchanged would be
    // noticed.
    dlg.m_nValue = 500;
    ModalWatcher watcher;
    QString shown;
    int valueAfter = 0;
    QWidget* focusAfter = nullptr;
    const auto run = RunModal(
        dlg, [&] { return dlg.DoModal(); },
        [&] {
            TypeNumber(c.value, typed);
            QTest::keyClick(c.value, Qt::Key(leaveKey));
            Settle(dlg);
            shown = c.value->text();
            valueAfter = dlg.m_nValue;
            focusAfter = QApplication::focusWidget();
            // Calls the base class directly, past any override of done in the dialog, so that
            // ending the run adds no check or message to those being counted.
            dlg.QDialog::done(0);
        });
    QVERIFY(!run.timedOut);
    // QStringList(n, text) holds n copies: one "range" for a refused number, an empty list for one
    // that passes.
    QCOMPARE(Kinds(watcher.boxes, &dlg), QStringList(messages, QStringLiteral("range")));
    QCOMPARE(shown, QString::number(value));
    QCOMPARE(valueAfter, value);
    // The focus went where the key sent it: to the prompt line or back to Cancel.
    QCOMPARE(focusAfter, leaveKey == Qt::Key_Tab ? static_cast<QWidget*>(c.prompt)
                                                 : static_cast<QWidget*>(c.cancel));
}

// The message count depends on whether the number box loses the focus with a bad number in it, not
// on the way the dialog is left.
void ClockInputDlgTest::checkOnTheWayToCancel_data() {
    QTest::addColumn<QString>("typed");  // empty: the number box is never touched
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("messages");
    QTest::newRow("click Cancel, 1500") << "1500"
                                        << "click" << 1;
    QTest::newRow("click Cancel, 300") << "300"
                                       << "click" << 0;
    QTest::newRow("Esc, 150") << "150"
                              << "esc" << 1;
    QTest::newRow("close box, 1500") << "1500"
                                     << "close" << 1;
    QTest::newRow("Tab to Cancel then Space, 99") << "99"
                                                  << "tab" << 1;
    QTest::newRow("click Cancel, box untouched") << ""
                                                 << "click" << 0;
    QTest::newRow("Esc, box untouched") << ""
                                        << "esc" << 0;
}

void ClockInputDlgTest::checkOnTheWayToCancel() {
    QFETCH(QString, typed);
    QFETCH(QString, way);
    QFETCH(int, messages);

    CClockInputDlg dlg;
    const Controls c(dlg);
    dlg.m_nValue = 1000;  // out of range, but only a focus loss of the box checks it
    ModalWatcher watcher;
    const auto run = RunModal(
        dlg, [&] { return dlg.DoModal(); },
        [&] {
            if (!typed.isEmpty()) {
                // For an empty `typed` the number box is not even clicked, so the focus stays
                // where the dialog first put it and the bad start value goes unchecked.
                TypeNumber(c.value, typed);
            }
            if (way == QLatin1String("click")) {
                QTest::mouseClick(c.cancel, Qt::LeftButton);
            } else if (way == QLatin1String("esc")) {
                // Sent to the widget that has the focus, as a real key would be: the number box
                // after typing, otherwise the control focused at the start.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            } else if (way == QLatin1String("close")) {
                dlg.close();
            } else {
                // Backtab moves from the number box to Cancel. The range message belongs to this
                // step, before Space presses the button.
                QTest::keyClick(c.value, Qt::Key_Backtab);
                Settle(dlg);
                QTest::keyClick(c.cancel, Qt::Key_Space);
            }
        });
    QVERIFY(!run.timedOut);
    // The message does not hold the dialog open: it still ends as cancelled in every row, with or
    // without a bad number.
    QCOMPARE(run.result, res::IDCANCEL);
    QCOMPARE(Kinds(watcher.boxes, &dlg), QStringList(messages, QStringLiteral("range")));
}

// Enter acts as OK while the focus stays in the number box. The first Enter finds 1500, shows one
// message and puts 200 in the box; the dialog stays open so that the user sees the change. The
// second Enter finds 200 and closes it.
void ClockInputDlgTest::enterInNumberBoxChecksOnce() {
    CClockInputDlg dlg;
    const Controls c(dlg);
    dlg.m_nValue = 500;
    ModalWatcher watcher;
    bool openAfterFirstEnter = false;
    QString shown;
    QWidget* focusAfter = nullptr;
    const auto run = RunModal(
        dlg, [&] { return dlg.DoModal(); },
        [&] {
            TypeNumber(c.value, QStringLiteral("1500"));
            QTest::keyClick(c.value, Qt::Key_Return);
            Settle(dlg);
            openAfterFirstEnter = dlg.isVisible();
            shown = c.value->text();
            focusAfter = QApplication::focusWidget();
            // If the first Enter had closed the dialog already, openAfterFirstEnter would be false
            // and the test would fail on that.
            QTest::keyClick(c.value, Qt::Key_Return);
        });
    QVERIFY(!run.timedOut);
    // Just one message for the two presses: neither the correction to 200 nor the second Enter may
    // bring up another.
    QCOMPARE(Kinds(watcher.boxes, &dlg), QStringList{QStringLiteral("range")});
    QVERIFY(openAfterFirstEnter);
    QCOMPARE(shown, QStringLiteral("200"));
    QCOMPARE(focusAfter, c.value);
    QCOMPARE(run.result, res::IDOK);
    QCOMPARE(dlg.m_nValue, 200);
}

// Here two checks could meet: the click takes the focus from the number box and also presses OK.
// The user must see a single message, and that same click must not close the dialog with the
// number that was put in for 1500.
void ClockInputDlgTest::clickOnOkFromNumberBoxChecksOnce() {
    CClockInputDlg dlg;
    const Controls c(dlg);
    dlg.m_nValue = 500;
    ModalWatcher watcher;
    bool openAfterFirstClick = false;
    QString shown;
    const auto run = RunModal(
        dlg, [&] { return dlg.DoModal(); },
        [&] {
            TypeNumber(c.value, QStringLiteral("1500"));
            QTest::mouseClick(c.ok, Qt::LeftButton);
            Settle(dlg);
            openAfterFirstClick = dlg.isVisible();
            shown = c.value->text();
            // The second click starts with 200 in the box, so it passes and ends the run with
            // IDOK.
            QTest::mouseClick(c.ok, Qt::LeftButton);
        });
    QVERIFY(!run.timedOut);
    QCOMPARE(Kinds(watcher.boxes, &dlg), QStringList{QStringLiteral("range")});
    QVERIFY(openAfterFirstClick);
    QCOMPARE(shown, QStringLiteral("200"));
    QCOMPARE(run.result, res::IDOK);
    QCOMPARE(dlg.m_nValue, 200);
}

// No focus loss of the number box comes before OK here, so OK has to check the number by itself.
// The rows with 0, 1000 and -300 are reset to 200; the two limits and 425 pass.
void ClockInputDlgTest::okChecksUntouchedStartValue_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("expected");
    QTest::newRow("0") << 0 << 1 << 200;
    QTest::newRow("1000") << 1000 << 1 << 200;
    QTest::newRow("negative") << -300 << 1 << 200;
    QTest::newRow("200") << 200 << 0 << 200;
    QTest::newRow("999") << 999 << 0 << 999;
    QTest::newRow("425") << 425 << 0 << 425;
}

void ClockInputDlgTest::okChecksUntouchedStartValue() {
    QFETCH(int, start);
    QFETCH(int, messages);
    QFETCH(int, expected);

    CClockInputDlg dlg;
    const Controls c(dlg);
    dlg.m_nValue = start;
    ModalWatcher watcher;
    QString shownAtStart;
    bool openAfterOk = false;
    QString shownAfterOk;
    const auto run = RunModal(
        dlg, [&] { return dlg.DoModal(); },
        [&] {
            shownAtStart = c.value->text();
            QTest::keyClick(c.ok, Qt::Key_Return);  // OK has the focus from the start
            Settle(dlg);
            openAfterOk = dlg.isVisible();
            shownAfterOk = c.value->text();
            // A start value in range closes the dialog on the first Enter. Only a corrected one
            // needs this second press to end the run.
            if (openAfterOk) {
                QTest::mouseClick(c.ok, Qt::LeftButton);
            }
        });
    QVERIFY(!run.timedOut);
    QCOMPARE(shownAtStart, QString::number(start));
    QCOMPARE(Kinds(watcher.boxes, &dlg), QStringList(messages, QStringLiteral("range")));
    // The dialog must stay open exactly when a message was shown: a start of 1000 keeps it open
    // with 200 in the box, while 425 closes it at once.
    QCOMPARE(openAfterOk, messages > 0);
    if (openAfterOk) {
        QCOMPARE(shownAfterOk, QStringLiteral("200"));
    }
    QCOMPARE(run.result, res::IDOK);
    QCOMPARE(dlg.m_nValue, expected);
}

// Both entries can get into the box, since one is empty and the other has only digits, yet neither
// gives an int.
void ClockInputDlgTest::notAnInteger_data() {
    QTest::addColumn<QString>("entered");
    QTest::newRow("empty") << "";
    QTest::newRow("beyond 32 bits") << "99999999999";
}

void ClockInputDlgTest::notAnInteger() {
    QFETCH(QString, entered);

    CClockInputDlg dlg;
    const Controls c(dlg);
    dlg.m_nValue = 300;
    ModalWatcher watcher;
    QStringList afterLeaving;
    QWidget* focusAfterLeaving = nullptr;
    int valueAfterLeaving = 0;
    QString shownAfterLeaving;
    bool openAfterOk = false;
    QWidget* focusAfterOk = nullptr;
    const auto run = RunModal(
        dlg, [&] { return dlg.DoModal(); },
        [&] {
            TypeNumber(c.value, entered);
            QTest::keyClick(c.value, Qt::Key_Tab);
            Settle(dlg);
            // Taken here because the watcher goes on collecting; the click on OK below adds a
            // second message to the same list.
            afterLeaving = Kinds(watcher.boxes, &dlg);
            focusAfterLeaving = QApplication::focusWidget();
            valueAfterLeaving = dlg.m_nValue;
            shownAfterLeaving = c.value->text();

            // Leaves the number box and presses OK in one go, yet may add only one more message.
            QTest::mouseClick(c.ok, Qt::LeftButton);
            Settle(dlg);
            openAfterOk = dlg.isVisible();
            focusAfterOk = QApplication::focusWidget();

            // A proper number after two failures shows that the dialog still works: 450 passes and
            // OK closes it.
            TypeNumber(c.value, QStringLiteral("450"));
            QTest::mouseClick(c.ok, Qt::LeftButton);
        });
    QVERIFY(!run.timedOut);
    // Leaving the box: the exchange's own message only, since 300 is in range.
    QCOMPARE(afterLeaving, QStringList{QStringLiteral("integer")});
    QCOMPARE(watcher.boxes.front().icon, QMessageBox::Warning);
    QCOMPARE(focusAfterLeaving, c.value);
    // A failed exchange leaves the member at its old value and the box with the text as entered,
    // so the user can correct it and nothing is lost.
    QCOMPARE(valueAfterLeaving, 300);
    QCOMPARE(shownAfterLeaving, entered);
    // OK keeps failing, once per click, until a number is entered.
    QVERIFY(openAfterOk);
    QCOMPARE(focusAfterOk, c.value);
    QCOMPARE(Kinds(watcher.boxes, &dlg),
             (QStringList{QStringLiteral("integer"), QStringLiteral("integer")}));
    QCOMPARE(run.result, res::IDOK);
    QCOMPARE(dlg.m_nValue, 450);
}

void ClockInputDlgTest::notAnIntegerWithOutOfRangePreviousValue() {
    // The range check after a failed exchange looks at the previous value.
    CClockInputDlg dlg;
    const Controls c(dlg);
    // 0 is out of range, unlike the 300 in notAnInteger, and that is what brings the second
    // message.
    dlg.m_nValue = 0;
    ModalWatcher watcher;
    QString shown;
    const auto run = RunModal(
        dlg, [&] { return dlg.DoModal(); },
        [&] {
            TypeNumber(c.value, QString());
            QTest::keyClick(c.value, Qt::Key_Tab);
            Settle(dlg);
            shown = c.value->text();
            dlg.QDialog::done(0);
        });
    QVERIFY(!run.timedOut);
    // The order counts: first the exchange reports the empty box, then the range check finds the
    // old 0 and resets it to 200.
    QCOMPARE(Kinds(watcher.boxes, &dlg),
             (QStringList{QStringLiteral("integer"), QStringLiteral("range")}));
    QCOMPARE(shown, QStringLiteral("200"));
    QCOMPARE(dlg.m_nValue, 200);
}

void ClockInputDlgTest::promptShownAgainAfterReset() {
    CClockInputDlg dlg;
    const Controls c(dlg);
    // The text is longer than the prompt line can show at once, so which part of it is visible
    // depends on the cursor.
    const QString prompt = QStringLiteral(
        "Please input the CPU clock you want (200-500 MHz); the board restarts "
        "with it after the next power cycle");
    dlg.m_strPrompt = prompt;
    dlg.m_nValue = 250;
    ModalWatcher watcher;
    QString promptAfter;
    // Starts at -1, which is no cursor position, so the 0 expected below must have been read from
    // the control.
    int promptCursor = -1;
    const auto run = RunModal(
        dlg, [&] { return dlg.DoModal(); },
        [&] {
            // Scrolled to its end, the line shows something else than its start.
            c.prompt->end(false);
            // 5 is below 200, so leaving the box brings the range message and the reset that shows
            // the members again.
            TypeNumber(c.value, QStringLiteral("5"));
            QTest::keyClick(c.value, Qt::Key_Tab);
            Settle(dlg);
            promptAfter = c.prompt->text();
            promptCursor = c.prompt->cursorPosition();
            dlg.QDialog::done(0);
        });
    QVERIFY(!run.timedOut);
    QCOMPARE(Kinds(watcher.boxes, &dlg), QStringList{QStringLiteral("range")});
    QCOMPARE(promptAfter, prompt);
    // Position 0 means that the line is back at its start. The text alone would not tell, as it is
    // the same before and after the reset.
    QCOMPARE(promptCursor, 0);
    QCOMPARE(dlg.m_strPrompt, prompt);
}

QTEST_MAIN(ClockInputDlgTest)
#include "ClockInputDlgTest.moc"
