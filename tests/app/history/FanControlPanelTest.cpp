// SPDX-License-Identifier: GPL-3.0-or-later
// Fan control's lines in the history window: the words for each state of the service's
// FanControl, and lines that stay whole at the window's natural width without ever widening it.
#include <QTest>

#include "app/FanControlPanel.h"
#include "app/HistoryPlot.h"
#include "app/HistoryWnd.h"

using tarvo::app::CElidedLine;
using tarvo::app::CHistoryWnd;
using tarvo::app::DescribeFanControl;
using tarvo::app::FanControlLines;
using tarvo::client::FanStatus;

// Lets the data table keep a FanStatus in a column and QFETCH take it out again. The macro has to
// stand outside every namespace and before the first addColumn<FanStatus>.
Q_DECLARE_METATYPE(FanStatus)

namespace {

// Noon of a day, local time: the times below are read back in local time too.
const QDateTime kNow(QDate(2026, 12, 18), QTime(12, 0, 0));

// Epoch seconds counted back from the fixed noon, not from the real clock: 5 gives 11:59:55 of the
// same day.
std::int64_t SecondsBefore(int seconds) {
    return kNow.addSecs(-seconds).toSecsSinceEpoch();
}

// Leaves everything but the state at its default, so a row built from this alone shows what is
// said when the service has sent nothing else.
FanStatus Status(const std::string& state) {
    FanStatus f;
    f.state = state;
    return f;
}

constexpr char kPauseNote[] =
    "a client set fan=low; fan control resumes with `tarvoctl fan resume`";
// Starts in lower case, as the pause note does, while the expected lines start with a capital: the
// rows also check that the first letter is raised.
constexpr char kStallReason[] = "the fan counts no turns at duty 160: stalled";

}  // namespace

// Checks the wording apart from the widgets. The describe pair feeds made-up states and a fixed
// time to DescribeFanControl and compares plain strings; the other two tests hand ready lines to a
// real history window and look at visibility, width, cutting and place.
class FanControlPanelTest : public QObject {
    Q_OBJECT

private slots:
    void describe_data();
    void describe();
    void absentUntilTheServiceSaysAndGoneWithIt();
    void aLongLineNeverWidensTheWindowAndIsWholeForAReader();
};

// Several rows start as a copy of an earlier one (on, stalled, paused, pausedHot), so a field
// changed in one carries into those after it. warningFrom is the index of the first warning line,
// -1 when there is none.
void FanControlPanelTest::describe_data() {
    QTest::addColumn<FanStatus>("fan");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("warningFrom");

    QTest::newRow("never on") << Status("off") << QStringList{"Fan control: off"} << -1;

    // Duty and target differ on purpose: 160 is what is reported as set, 158 what the curve asks
    // for, and the line has to show both. The temperature appears in no expected line.
    FanStatus on = Status("on");
    on.duty = 160;
    on.dutyBy = "curve";
    on.target = 158;
    on.celsius = 52.4;
    QTest::newRow("on") << on << QStringList{"Fan control: on, duty 160 of 255 (curve 158)"} << -1;

    QTest::newRow("on, before its first step")
        << Status("on") << QStringList{"Fan control: on"} << -1;

    FanStatus stalled = on;
    stalled.duty = 255;
    stalled.dutyBy = "failsafe";
    stalled.failsafe = "stall";
    stalled.lastFailsafe = "stall";
    stalled.lastReason = kStallReason;
    // Same day as kNow, so the line gives the time without a date.
    stalled.lastFailsafeTime = SecondsBefore(5);
    QTest::newRow("a failsafe in force")
        << stalled
        << QStringList{"Fan control: on, duty 255 of 255 (the failsafe's; curve 158)",
                       "Failsafe in force: full duty, stall, since 11:59:55",
                       "The fan counts no turns at duty 160: stalled"}
        << 1;

    // Paused, the chip holds the person's choice, and a failsafe it was in is history.
    FanStatus paused = stalled;
    paused.state = "paused";
    paused.duty = 0;
    paused.dutyBy = "person";
    // Without a target the "; curve 158" part goes. Clearing only failsafe, with the last* fields
    // kept, turns "in force, since" into "Last failsafe, at" and ends the warning.
    paused.target.reset();
    paused.failsafe.clear();
    paused.note = kPauseNote;
    QTest::newRow("paused after a failsafe")
        << paused
        << QStringList{"Fan control: paused, duty 0 of 255 (a person's choice)",
                       "A client set fan=low; fan control resumes with `tarvoctl fan resume`",
                       "Last failsafe: stall, at 11:59:55",
                       "The fan counts no turns at duty 160: stalled"}
        << -1;

    // A failsafe overrides the person's choice while its cause lasts.
    FanStatus pausedHot = paused;
    // The pause note stays ahead of the failsafe, so the warning starts at index 2 here, not 1.
    // The time is still the one inherited from stalled.
    pausedHot.duty = 255;
    pausedHot.dutyBy = "failsafe";
    pausedHot.failsafe = "critical";
    pausedHot.lastFailsafe = "critical";
    pausedHot.lastReason = "the temperature reached 97 °C, the critical 70 °C or more";
    QTest::newRow("paused, a failsafe in force")
        << pausedHot
        << QStringList{"Fan control: paused, duty 255 of 255 (the failsafe's)",
                       "A client set fan=low; fan control resumes with `tarvoctl fan resume`",
                       "Failsafe in force: full duty, critical, since 11:59:55",
                       "The temperature reached 97 °C, the critical 70 °C or more"}
        << 2;

    FanStatus recovered = on;
    recovered.lastFailsafe = "undriven";
    recovered.lastReason = "the temperature reads 255 °C: nothing drives the sensor's bus";
    // 43260 seconds before noon is 23:59:00 on the 17th; as the day differs from kNow's, the date
    // is written out too.
    recovered.lastFailsafeTime = SecondsBefore(12 * 3600 + 60);  // the day before
    QTest::newRow("a failsafe of yesterday")
        << recovered
        << QStringList{"Fan control: on, duty 160 of 255 (curve 158)",
                       "Last failsafe: undriven, at 2026-12-17 23:59:00",
                       "The temperature reads 255 °C: nothing drives the sensor's bus"}
        << -1;

    FanStatus gaveUp = Status("off");
    gaveUp.note = "the chip's mode changed behind fan control's back 4 times in a minute";
    // Time and reason stay unset: the line ends after the name, with no "at", and no reason line
    // follows.
    gaveUp.lastFailsafe = "jump";
    QTest::newRow("off, with why and a failsafe without its time or reason")
        << gaveUp
        << QStringList{"Fan control: off",
                       "The chip's mode changed behind fan control's back 4 times in a minute",
                       "Last failsafe: jump"}
        << -1;
}

void FanControlPanelTest::describe() {
    QFETCH(FanStatus, fan);
    QFETCH(QStringList, lines);
    QFETCH(int, warningFrom);
    // Passing kNow keeps the choice between a bare time and a full date independent of the day the
    // test runs.
    const FanControlLines described = DescribeFanControl(fan, kNow);
    QCOMPARE(described.lines, lines);
    QCOMPARE(described.warningFrom, warningFrom);
    QVERIFY(described.lines.size() <= tarvo::app::CFanControlPanel::kMaxLines);
}

void FanControlPanelTest::absentUntilTheServiceSaysAndGoneWithIt() {
    tarvo::settings::ReadoutHistory history;
    CHistoryWnd wnd(history, nullptr);
    wnd.resize(wnd.sizeHint());
    wnd.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wnd));
    // isVisible() is false for every child of a hidden window, so this proves something only once
    // the window is up.
    QVERIFY(!wnd.fanControl()->isVisible());

    wnd.SetFanControl(FanControlLines{{"Fan control: off"}, -1});
    QVERIFY(wnd.fanControl()->isVisible());
    QVERIFY(wnd.fanControl()->lines()[0]->isVisible());
    // An unused line is hidden, not missing: index 1 is valid though one line was set.
    QVERIFY(!wnd.fanControl()->lines()[1]->isVisible());

    wnd.SetFanControl(std::nullopt);
    QVERIFY(!wnd.fanControl()->isVisible());
}

void FanControlPanelTest::aLongLineNeverWidensTheWindowAndIsWholeForAReader() {
    tarvo::settings::ReadoutHistory history;
    CHistoryWnd wnd(history, nullptr);
    // Both widths are taken before any text is set, as the baseline for the comparisons below.
    const int naturalWidth = wnd.sizeHint().width();
    const int narrowest = wnd.minimumSizeHint().width();
    // A reason as long as the service may send (its texts are cut at 4096 characters).
    const QString longReason =
        QStringLiteral("The temperature could not be read: ") + QString(4000, QLatin1Char('x'));
    const QString state = QStringLiteral("Fan control: on, duty 255 of 255 (curve 158)");
    // The long reason has 35 + 4000 = 4035 characters, just under the cut, and is the last of
    // three lines.
    wnd.SetFanControl(FanControlLines{
        {state, QStringLiteral("Failsafe in force: full duty, read-failed, since 11:59:55"),
         longReason},
        1});
    QCOMPARE(wnd.sizeHint().width(), naturalWidth);
    QCOMPARE(wnd.minimumSizeHint().width(), narrowest);

    wnd.resize(wnd.sizeHint());
    wnd.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wnd));
    QCOMPARE(wnd.width(), naturalWidth);
    const auto& lines = wnd.fanControl()->lines();
    // The short lines whole at the natural width; the long one cut, and whole where a reader
    // and the tooltip find it.
    QCOMPARE(lines[0]->text(), state);
    QCOMPARE(lines[1]->text(), lines[1]->fullText());
    QVERIFY(lines[2]->text().endsWith(QChar(0x2026)));
    // An ellipsis alone could end a barely shortened text; the bound shows that most of the 4035
    // characters were dropped.
    QVERIFY(lines[2]->text().size() < 200);
    QCOMPARE(lines[2]->accessibleDescription(), longReason);
    QCOMPARE(lines[2]->toolTip(), longReason);
    // Under the fan's plot, above the next one, with its text where the plot's frame starts.
    const QRect panel = wnd.fanControl()->geometry();
    QVERIFY(panel.top() > wnd.plot(1)->geometry().bottom());
    QVERIFY(panel.bottom() < wnd.plot(2)->geometry().top());
    // The line's position is relative to the panel and the plot area's to its plot, so both are
    // mapped to the window before their left edges are compared.
    QCOMPARE(wnd.fanControl()->mapTo(&wnd, lines[0]->geometry().topLeft()).x(),
             wnd.plot(1)->mapTo(&wnd, wnd.plot(1)->plotArea().topLeft()).x());
}

QTEST_MAIN(FanControlPanelTest)
#include "FanControlPanelTest.moc"
