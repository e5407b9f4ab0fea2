// SPDX-License-Identifier: GPL-3.0-or-later
// The history window fed with scripted series, and its hook in the main window, on the offscreen
// platform against a recording port backend.
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <cmath>

#include "ModalWatcher.h"
#include "RecordingBackend.h"
#include "RunWindow.h"
#include "app/FanControlPanel.h"
#include "app/HistoryPlot.h"
#include "app/HistoryWnd.h"
#include "app/Style.h"
#include "app/TARVODlg.h"

using tarvo::app::CHistoryPlot;
using tarvo::app::CHistoryWnd;
using tarvo::app::CTARVODlg;
using tarvo::app::PlaceBeside;
using tarvo::settings::ReadoutHistory;
using tarvo::settings::ReadoutValues;
using tarvo::settings::TreeItem;
namespace settings = tarvo::settings;

namespace {

// Ten minutes after a fan change: the temperature climbs from 41 to 52, the fan drops from 3308
// to 897 rpm a third of the way in, the clock and three voltages hold, +12 V flickers by a step.
ReadoutValues Scripted(int i) {
    return {41 + 11 * i / 599,         i < 200 ? 3308 : 897, 200, 1352, 1808, 1200,
            i % 3 == 0 ? 11985 : 12038};
}

ReadoutHistory ScriptedHistory(int samples) {
    ReadoutHistory h;
    for (int i = 0; i < samples; ++i) {
        h.Add(1'800'000'000 + i, Scripted(i));
    }
    return h;
}

int Distance(QRgb pixel, const QColor& colour) {
    return std::abs(qRed(pixel) - colour.red()) + std::abs(qGreen(pixel) - colour.green()) +
           std::abs(qBlue(pixel) - colour.blue());
}

// Pixels within `rect` close to `colour`.
int CountNear(const QImage& image, const QRect& rect, const QColor& colour, int tolerance = 60) {
    int n = 0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            n += Distance(image.pixel(x, y), colour) < tolerance ? 1 : 0;
        }
    }
    return n;
}

// Rows of column `x` inside `rect` painted in the line's colour.
std::vector<int> LineRows(const QImage& image, const QRect& rect, int x) {
    std::vector<int> rows;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        if (Distance(image.pixel(x, y), tarvo::app::kTreeText) < 60) {
            rows.push_back(y);
        }
    }
    return rows;
}

// The window shown at its natural size and laid out, and a picture of it. The size is given: the
// size Qt picks for a window shown without one depends on the screens (screens.json has low ones).
QImage ShowAndGrab(CHistoryWnd& wnd) {
    wnd.resize(wnd.sizeHint());
    wnd.show();
    if (!QTest::qWaitForWindowExposed(&wnd)) {
        qWarning("history window not exposed");
    }
    return wnd.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A backend whose monitor registers all read 0x41 (65 degrees, +12 V 3432 mV, ...).
struct Session {
    tarvo::test::RecordingBackend backend;
    tarvo::hw::PortIo io{backend};
    CTARVODlg dlg{io};
    tarvo::test::ModalWatcher watcher;

    Session() {
        backend.reader = [](tarvo::test::Access::Op op, std::uint16_t) -> std::uint16_t {
            return op == tarvo::test::Access::InW ? 0x381B : 0x41;
        };
    }

    // Runs the window; `script` runs once it is up, inside its run, and ends it.
    void Run(const std::function<void()>& script) {
        tarvo::test::RunWindow(dlg, [&] {
            script();
            dlg.reject();
        });
    }

    void Tick() {
        QTimerEvent tick(0);  // any timer id runs the tick
        QCoreApplication::sendEvent(&dlg, &tick);
    }

    void DoubleClick(QTreeWidgetItem* item) {
        QTreeWidget* tree = dlg.tree();
        tree->scrollToItem(item);
        QApplication::processEvents();  // lays out items of groups just opened
        const QPoint at = tree->visualItemRect(item).center();
        // A view takes a double-click only on the item its press went to.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    int historyWindows() const { return dlg.findChildren<CHistoryWnd*>().size(); }

    // Lets the window system make `w` the active window.
    static bool Activate(QWidget* w) {
        w->activateWindow();
        return QTest::qWaitFor([w] { return QApplication::activeWindow() == w; }, 2000);
    }
};

// A history whose temperature runs from 40 to 60, so the axis (40..60, steps of 5) ends exactly
// on the lowest and the highest value.
ReadoutHistory EdgeHistory() {
    ReadoutHistory h;
    for (int i = 0; i < 600; ++i) {
        h.Add(1'800'000'000 + i, {40 + 20 * i / 599, 3308, 200, 1352, 1808, 1200, 12038});
    }
    return h;
}

// The CSV lines of `path`, without the line ends.
QStringList CsvLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

class HistoryWndTest : public QObject {
    Q_OBJECT

private slots:
    void scriptedSeriesDrawsEveryPlotWithLineAndLabels();
    void partialHistoryEndsOnTheRight_data();
    void partialHistoryEndsOnTheRight();
    void doubleClickOpensHistoryOnlyOnReadings_data();
    void doubleClickOpensHistoryOnlyOnReadings();
    void oneWindowFedByTicksAndClosedWithTheMainWindow();
    void csvWrittenAndReadBack();
    void saveButtonAsksForAFileAndWritesIt();
    void unwritableCsvPathIsReported_data();
    void unwritableCsvPathIsReported();
    void keyboardOpensTheHistoryAndWorksItWithoutTheMouse();
    void placeBesideTheMainWindow_data();
    void placeBesideTheMainWindow();
    void opensBesideTheMainWindowAndKeepsItsPlace();
    void fitsALowScreen_data();
    void fitsALowScreen();
    void lostAccessIsRecordedAsGapsNotAsReadings();
    void withoutAccessFromTheStartNothingIsRecorded();
    void plotsGrowWithTheWindow();
    void labelsStandApartAndTheLineClearOfTheFrame();
    void aNameWithoutExtensionGetsCsvUnderTheCsvFilter_data();
    void aNameWithoutExtensionGetsCsvUnderTheCsvFilter();
};

namespace {

// A plot's area in the window's coordinates.
QRect AreaInWindow(const CHistoryPlot* plot) {
    return plot->plotArea().translated(plot->geometry().topLeft());
}

// Sizes against content: the plot's header and statistics fit side by side, the plot lies in the
// window and below the plot before it (whose bottom `previousBottom` holds, and then this one's).
void CheckPlotFits(const CHistoryWnd& wnd, const CHistoryPlot* plot, int& previousBottom) {
    const QString name = plot->headerText();
    const QRect frame = plot->geometry();
    const QRect area = AreaInWindow(plot);
    const QFontMetrics fm = plot->fontMetrics();
    QVERIFY2(fm.horizontalAdvance(plot->headerText()) + fm.horizontalAdvance(plot->statsText()) <
                 area.width(),
             qPrintable(name));
    QVERIFY(wnd.rect().contains(frame));
    QVERIFY2(frame.top() > previousBottom, qPrintable(name));
    previousBottom = frame.bottom();
}

// The texts around one plot are drawn: the name on the left and the statistics on the right of
// the header, the axis labels at the top and the bottom of the label column, and the time labels
// under the `last` plot only.
void CheckPlotLabelsDrawn(const QImage& shot, const CHistoryPlot* plot, bool last) {
    const QString name = plot->headerText();
    const QColor& text = tarvo::app::kDialogText;
    const QRect frame = plot->geometry();
    const QRect area = AreaInWindow(plot);
    const QFontMetrics fm = plot->fontMetrics();
    const QRect header(area.left(), frame.top(), area.width(), fm.height());
    const QRect headerLeft(header.left(), header.top(), header.width() / 3, header.height());
    const QRect headerRight(header.right() - header.width() / 3, header.top(), header.width() / 3,
                            header.height());
    QVERIFY2(CountNear(shot, headerLeft, text) > 20, qPrintable(name));
    QVERIFY2(CountNear(shot, headerRight, text) > 20, qPrintable(name));
    const int column = area.left() - 2 - frame.left();
    const QRect topLabel(frame.left(), area.top() - fm.height() / 2, column, fm.height());
    const QRect bottomLabel(frame.left(), area.bottom() - fm.height() / 2, column, fm.height());
    QVERIFY2(CountNear(shot, topLabel, text) > 10, qPrintable(name));
    QVERIFY2(CountNear(shot, bottomLabel, text) > 10, qPrintable(name));
    const QRect underArea(area.left(), area.bottom() + 2, area.width(),
                          frame.bottom() - area.bottom() - 2);
    QCOMPARE(CountNear(shot, underArea, text) > 20, last);
}

// The line passes through every tenth of `samples` where the plot puts it.
void CheckLineThroughSamples(const QImage& shot, const CHistoryPlot* plot, std::size_t samples) {
    const QString name = plot->headerText();
    const QRect area = AreaInWindow(plot);
    for (std::size_t i = 0; i < samples; i += 10) {
        const QPointF p = plot->pointOf(i) + plot->geometry().topLeft();
        QVERIFY(area.adjusted(-1, -1, 1, 1).contains(p.toPoint()));
        const std::vector<int> rows = LineRows(shot, area, static_cast<int>(std::lround(p.x())));
        QVERIFY2(!rows.empty(), qPrintable(QStringLiteral("%1 sample %2").arg(name).arg(i)));
        QVERIFY2(std::abs(rows.front() - p.y()) <= 3 || std::abs(rows.back() - p.y()) <= 3,
                 qPrintable(QStringLiteral("%1 sample %2").arg(name).arg(i)));
    }
}

// Where the scripted series' lines sit, read from the picture alone.
void CheckScriptedLineShapes(const QImage& shot, const CHistoryWnd& wnd) {
    auto areaOf = [&](std::size_t r) { return AreaInWindow(wnd.plot(r)); };
    auto middleRow = [&](std::size_t r, int x) {
        const std::vector<int> rows = LineRows(shot, areaOf(r), x);
        return rows.empty() ? -1 : (rows.front() + rows.back()) / 2;
    };
    // The climbing temperature starts low and ends high.
    const QRect temp = areaOf(0);
    QVERIFY(middleRow(0, temp.left() + 2) > temp.center().y());
    QVERIFY(middleRow(0, temp.right() - 2) < temp.center().y());
    // The fan drops a third of the way in.
    const QRect fan = areaOf(1);
    QVERIFY(middleRow(1, fan.left() + 2) < fan.center().y());
    QVERIFY(middleRow(1, fan.right() - 2) > fan.center().y());
    // A steady reading is a flat line in the middle, not noise across the whole height.
    for (std::size_t r : {2, 3, 4, 5}) {
        const QRect a = areaOf(r);
        for (int x : {a.left() + 2, a.center().x(), a.right() - 2}) {
            QVERIFY2(std::abs(middleRow(r, x) - a.center().y()) <= 4,
                     qPrintable(QStringLiteral("plot %1 at x %2").arg(r).arg(x)));
        }
    }
}

}  // namespace

void HistoryWndTest::scriptedSeriesDrawsEveryPlotWithLineAndLabels() {
    const ReadoutHistory history = ScriptedHistory(600);
    CHistoryWnd wnd(history, nullptr);
    const QImage shot = ShowAndGrab(wnd);
    if (const QByteArray path = qgetenv("TARVO_HISTORY_SHOT"); !path.isEmpty()) {
        shot.save(QString::fromLocal8Bit(path));
    }

    struct Expected {
        const char* header;
        const char* stats;
    };
    const Expected expected[] = {
        {"CPU Temperature  52 °C", "min 41  avg 46.0  max 52 °C"},
        {"CPU Fan Speed  897 RPM", "min 897  avg 1701  max 3308 RPM"},
        {"CPU OverClock  200 MHz", "min 200  avg 200  max 200 MHz"},
        {"CPU Voltage  1352 mV", "min 1352  avg 1352  max 1352 mV"},
        {"Memory Voltage  1808 mV", "min 1808  avg 1808  max 1808 mV"},
        {"Chipset Voltage  1200 mV", "min 1200  avg 1200  max 1200 mV"},
        {"+12V Voltage  12038 mV", "min 11985  avg 12020  max 12038 mV"},
    };
    int previousBottom = -1;
    for (std::size_t r = 0; r < settings::kReadingCount; ++r) {
        const CHistoryPlot* plot = wnd.plot(r);
        QCOMPARE(plot->headerText(), QString::fromUtf8(expected[r].header));
        QCOMPARE(plot->statsText(), QString::fromUtf8(expected[r].stats));
        const bool last = r + 1 == settings::kReadingCount;
        CheckPlotFits(wnd, plot, previousBottom);
        CheckPlotLabelsDrawn(shot, plot, last);
        CheckLineThroughSamples(shot, plot, history.size());
        if (QTest::currentTestFailed()) {
            return;  // the first plot that fails is enough
        }
    }
    CheckScriptedLineShapes(shot, wnd);
    if (QTest::currentTestFailed()) {
        return;
    }
    // The button sits under the plots.
    QVERIFY(wnd.saveButton()->isVisible());
    QVERIFY(wnd.saveButton()->geometry().top() > previousBottom);
    QVERIFY(wnd.rect().contains(wnd.saveButton()->geometry()));
}

void HistoryWndTest::partialHistoryEndsOnTheRight_data() {
    QTest::addColumn<int>("samples");
    QTest::newRow("empty") << 0;
    QTest::newRow("one tick") << 1;
    QTest::newRow("half a minute") << 30;
}

void HistoryWndTest::partialHistoryEndsOnTheRight() {
    QFETCH(int, samples);
    const ReadoutHistory history = ScriptedHistory(samples);
    CHistoryWnd wnd(history, nullptr);
    const QImage shot = ShowAndGrab(wnd);
    CHistoryPlot* plot = wnd.plot(0);
    const QRect area = plot->plotArea().translated(plot->geometry().topLeft());
    const int linePixels = CountNear(shot, area, tarvo::app::kTreeText);
    if (samples == 0) {
        QCOMPARE(linePixels, 0);
        QCOMPARE(plot->headerText(), QStringLiteral("CPU Temperature  - °C"));
        QCOMPARE(plot->statsText(), QString());
        return;
    }
    QVERIFY(linePixels > 0);
    // The newest sample on the right edge, the oldest one slot per tick further left.
    QCOMPARE(plot->pointOf(history.size() - 1).x(), double(plot->plotArea().right()));
    const int oldestX = static_cast<int>(plot->pointOf(0).x()) + plot->geometry().left();
    QCOMPARE(
        CountNear(shot, QRect(area.left(), area.top(), oldestX - 3 - area.left(), area.height()),
                  tarvo::app::kTreeText),
        0);
}

void HistoryWndTest::doubleClickOpensHistoryOnlyOnReadings_data() {
    QTest::addColumn<TreeItem>("item");
    QTest::addColumn<bool>("opens");
    for (TreeItem reading :
         {TreeItem::kCpuTemp, TreeItem::kFan, TreeItem::kCpuClock, TreeItem::kCpuVolt,
          TreeItem::kMemVolt, TreeItem::kChipsetVolt, TreeItem::kV12}) {
        QTest::newRow(std::string(settings::ItemName(reading)).c_str()) << reading << true;
    }
    QTest::newRow("group Hardware Monitor") << TreeItem::kMonitorGroup << false;
    QTest::newRow("group OverClock") << TreeItem::kOverClockGroup << false;
    QTest::newRow("VGA OverClock") << TreeItem::kVgaClock << false;
    QTest::newRow("Memory Clock") << TreeItem::kMemClock << false;
}

void HistoryWndTest::doubleClickOpensHistoryOnlyOnReadings() {
    QFETCH(TreeItem, item);
    QFETCH(bool, opens);
    Session s;
    bool visible = false;
    bool modal = true;
    bool expandedBefore = false;
    bool expandedAfter = false;
    QString caption;
    s.Run([&] {
        s.dlg.handle(TreeItem::kMonitorGroup)->setExpanded(true);
        s.dlg.handle(TreeItem::kOverClockGroup)->setExpanded(true);
        s.dlg.handle(TreeItem::kChipsetGroup)->setExpanded(true);
        QTreeWidgetItem* h = s.dlg.handle(item);
        expandedBefore = h->isExpanded();
        s.DoubleClick(h);
        expandedAfter = h->isExpanded();
        if (CHistoryWnd* wnd = s.dlg.historyWnd()) {
            visible = wnd->isVisible();
            modal = wnd->isModal();
            caption = wnd->windowTitle();
        }
    });
    QCOMPARE(s.historyWindows(), opens ? 1 : 0);
    if (opens) {
        QVERIFY(visible);
        QVERIFY(!modal);
        QCOMPARE(caption, QStringLiteral("Hardware Monitor History"));
    }
    // Groups keep the tree's usual double-click: they open or close.
    const bool group = item == TreeItem::kMonitorGroup || item == TreeItem::kOverClockGroup;
    QCOMPARE(expandedAfter != expandedBefore, group);
}

void HistoryWndTest::oneWindowFedByTicksAndClosedWithTheMainWindow() {
    Session s;
    int windowsAfterSecond = 0;
    bool sameWindow = false;
    bool mainStillInCharge = false;
    QString headerAfter;
    std::size_t samplesBefore = 0;
    std::size_t samplesAfter = 0;
    std::size_t accessesPerTick = 0;
    CHistoryWnd* wnd = nullptr;
    s.Run([&] {
        s.dlg.handle(TreeItem::kMonitorGroup)->setExpanded(true);
        s.DoubleClick(s.dlg.handle(TreeItem::kCpuTemp));
        wnd = s.dlg.historyWnd();
        s.DoubleClick(s.dlg.handle(TreeItem::kFan));
        windowsAfterSecond = s.historyWindows();
        sameWindow = wnd != nullptr && s.dlg.historyWnd() == wnd;
        // The history window blocks nothing: the main window's run goes on and no modal window
        // stands in its way.
        mainStillInCharge = s.dlg.running() && QApplication::activeModalWidget() == nullptr;

        samplesBefore = s.dlg.history().size();
        const std::size_t accesses = s.backend.log.size();
        s.Tick();
        accessesPerTick = s.backend.log.size() - accesses;
        samplesAfter = s.dlg.history().size();
        headerAfter = wnd->plot(0)->headerText();
    });
    QCOMPARE(windowsAfterSecond, 1);
    QVERIFY(sameWindow);
    QVERIFY(mainStillInCharge);
    QCOMPARE(samplesAfter, samplesBefore + 1);
    QCOMPARE(accessesPerTick, std::size_t(25));  // the history costs no port access
    QCOMPARE(headerAfter, QStringLiteral("CPU Temperature  65 °C"));
    // The main window's run has ended: its history window went with it.
    QVERIFY(!wnd->isVisible());
}

void HistoryWndTest::csvWrittenAndReadBack() {
    const ReadoutHistory history = ScriptedHistory(601);
    CHistoryWnd wnd(history, nullptr);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.csv"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older, longer file that must be replaced entirely\n\n\n\n");
    old.close();

    tarvo::test::ModalWatcher watcher;
    QVERIFY(!wnd.SaveCsv(path).has_value());
    QVERIFY(watcher.boxes.empty());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + 600);
    QCOMPARE(lines[0].split(',').size(), 8);
    QVERIFY(lines[0].startsWith(QStringLiteral("time,cpu_temperature_celsius,")));
    for (int row = 0; row < 600; ++row) {
        const QStringList fields = lines[row + 1].split(',');
        QCOMPARE(fields.size(), 8);
        // The oldest of 601 samples has left the ring: row 0 is sample 1.
        const ReadoutValues expected = Scripted(row + 1);
        for (int r = 0; r < 7; ++r) {
            QCOMPARE(fields[r + 1].toInt(), expected[static_cast<std::size_t>(r)]);
        }
    }
    QCOMPARE(lines[1].left(20), QStringLiteral("2027-01-15T08:00:01Z"));
}

void HistoryWndTest::saveButtonAsksForAFileAndWritesIt() {
    const ReadoutHistory history = ScriptedHistory(5);
    CHistoryWnd wnd(history, nullptr);
    wnd.show();
    QTemporaryDir dir;
    tarvo::test::ModalWatcher watcher;
    QString dialogTitle;
    QString chosen;
    watcher.onModal = [&](QWidget* modal) {
        if (auto* fd = qobject_cast<QFileDialog*>(modal)) {
            dialogTitle = fd->windowTitle();
            fd->setDirectory(dir.path());
            fd->selectFile(dir.filePath(QStringLiteral("picked.csv")));
            // The dialog's file system model fills in the background and may put the proposed
            // name back into the name box; whichever name it hands back is the one to find.
            static_cast<QDialog*>(fd)->done(QDialog::Accepted);
            chosen = fd->selectedFiles().value(0);
        }
    };
    QTest::mouseClick(wnd.saveButton(), Qt::LeftButton);
    QCOMPARE(dialogTitle, QStringLiteral("Save CSV"));
    QCOMPARE(QFileInfo(chosen).absolutePath(), QDir(dir.path()).absolutePath());
    QFile file(chosen);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), 6);
}

void HistoryWndTest::unwritableCsvPathIsReported_data() {
    QTest::addColumn<QString>("path");     // "%1": a fresh temporary directory
    QTest::addColumn<QString>("message");  // what the message begins with; "%1" the same
    // A path under a plain file cannot be created, whoever runs the test.
    QTest::newRow("under a plain file")
        << QStringLiteral("%1/not-a-directory/history.csv")
        << QStringLiteral(
               "Cannot write %1/not-a-directory/history.csv: cannot create a file in "
               "%1/not-a-directory: ");
    // /proc takes no new files, not even from root; its reason alone ("No such file or
    // directory") would not say what was tried.
    QTest::newRow("proc") << QStringLiteral("/proc/hist.csv")
                          << QStringLiteral(
                                 "Cannot write /proc/hist.csv: cannot create a file in "
                                 "/proc: ");
    QTest::newRow("a directory of that name")
        << QStringLiteral("%1/taken") << QStringLiteral("Cannot write %1/taken: ");
}

void HistoryWndTest::unwritableCsvPathIsReported() {
    QFETCH(QString, path);
    QFETCH(QString, message);
    const ReadoutHistory history = ScriptedHistory(3);
    CHistoryWnd wnd(history, nullptr);
    wnd.show();
    QTemporaryDir dir;
    QFile plain(dir.filePath(QStringLiteral("not-a-directory")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken")));
    path = path.arg(dir.path());
    message = message.arg(dir.path());

    tarvo::test::ModalWatcher watcher;
    const std::optional<QString> failure = wnd.SaveCsv(path);
    QVERIFY(failure.has_value());
    QCOMPARE(watcher.boxes.size(), std::size_t(1));
    const tarvo::test::SeenBox& box = watcher.boxes.front();
    QCOMPARE(box.text, *failure);
    QCOMPARE(box.caption, QStringLiteral("Save CSV"));
    QVERIFY2(box.text.startsWith(message), qPrintable(box.text));
    QVERIFY2(box.text.size() > message.size() + 4, qPrintable(box.text));  // the reason follows
    QVERIFY(box.text.endsWith('.'));
    QVERIFY(!box.text.endsWith(QStringLiteral("..")));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.owner, &wnd);
    QVERIFY(!QFileInfo(path).isFile());
}

void HistoryWndTest::keyboardOpensTheHistoryAndWorksItWithoutTheMouse() {
    Session s;
    QString menuTitle;
    QString entry;
    QKeySequence shortcut;
    bool opened = false;
    bool saveFocused = false;
    bool enterAskedForAFile = false;
    bool escClosed = false;
    bool reopened = false;
    s.watcher.onModal = [&](QWidget* modal) {
        if (auto* fd = qobject_cast<QFileDialog*>(modal)) {
            enterAskedForAFile = true;
            fd->reject();
        }
    };
    s.Run([&] {
        // The menu bar shows the way in, with its shortcut.
        for (QAction* a : s.dlg.menuBar()->actions()) {
            if (a->menu() != nullptr && a->menu()->actions().contains(s.dlg.historyAction())) {
                menuTitle = a->text();
            }
        }
        entry = s.dlg.historyAction()->text();
        shortcut = s.dlg.historyAction()->shortcut();

        // A reading selected, as a keyboard user would have it: the key, not the mouse.
        if (!Session::Activate(&s.dlg)) {
            return;
        }
        s.dlg.tree()->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
        CHistoryWnd* wnd = s.dlg.historyWnd();
        opened = wnd != nullptr && wnd->isVisible();
        if (!opened) {
            return;
        }
        saveFocused = QTest::qWaitFor([&] {
            return QApplication::activeWindow() == wnd &&
                   QApplication::focusWidget() == wnd->saveButton();
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(wnd, Qt::Key_Escape);
        escClosed = !wnd->isVisible();
        // Again from a help line, where a line edit's own Ctrl+H (delete back) must not win.
        (void)Session::Activate(&s.dlg);
        s.dlg.helpLine(2)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
        reopened = wnd->isVisible() && s.historyWindows() == 1 &&
                   QTest::qWaitFor([&] { return QApplication::activeWindow() == wnd; });
    });
    QCOMPARE(menuTitle, QStringLiteral("View"));
    QCOMPARE(entry, QStringLiteral("Hardware Monitor &History"));
    QCOMPARE(shortcut, QKeySequence(QStringLiteral("Ctrl+H")));
    QVERIFY(opened);
    QVERIFY(saveFocused);
    QVERIFY(enterAskedForAFile);
    QVERIFY(escClosed);
    QVERIFY(reopened);
    // Enter in the history window pressed its button, not the main window's Enter (which ends
    // the run): the run ended here through the script.
    QCOMPARE(s.dlg.result(), int(QDialog::Rejected));
}

void HistoryWndTest::placeBesideTheMainWindow_data() {
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("expected");
    const QRect wide(0, 0, 1920, 1080);
    const QSize history(700, 640);  // the narrowest it may be is 520
    QTest::newRow("room on the right")
        << QRect(100, 100, 280, 480) << history << wide << QRect(388, 100, 700, 640);
    QTest::newRow("right edge: on the left")
        << QRect(1500, 100, 280, 480) << history << wide << QRect(792, 100, 700, 640);
    QTest::newRow("low on the screen: moved up")
        << QRect(100, 900, 280, 480) << history << wide << QRect(388, 440, 700, 640);
    // A window manager centres the main window: on a laptop's screen neither side has room
    // for the natural width, but the wider side has room for a narrower window.
    QTest::newRow("centred on 1440, narrower on the right")
        << QRect(570, 152, 280, 497) << history << QRect(0, 0, 1440, 900)
        << QRect(858, 152, 582, 640);
    QTest::newRow("narrower on the left") << QRect(700, 100, 280, 480) << history
                                          << QRect(0, 0, 1300, 900) << QRect(0, 100, 692, 640);
    // Not even that: as narrow as it may be, against the edge of the side with more room, so
    // that it covers as little of the main window as it can.
    QTest::newRow("centred on 1024, more room left")
        << QRect(420, 100, 280, 480) << history << QRect(0, 0, 1024, 768)
        << QRect(0, 100, 520, 640);
    QTest::newRow("centred on 1024, more room right")
        << QRect(300, 100, 280, 480) << history << QRect(0, 0, 1024, 768)
        << QRect(504, 100, 520, 640);
    QTest::newRow("taller than the screen: its top on the top")
        << QRect(100, 50, 280, 480) << QSize(700, 900) << QRect(0, 0, 1920, 800)
        << QRect(388, 0, 700, 900);
    QTest::newRow("second screen") << QRect(2000, 30, 280, 480) << history
                                   << QRect(1920, 0, 1280, 1024) << QRect(2288, 30, 700, 640);
}

void HistoryWndTest::placeBesideTheMainWindow() {
    QFETCH(QRect, main);
    QFETCH(QSize, size);
    QFETCH(QRect, screen);
    QFETCH(QRect, expected);
    const QRect placed = PlaceBeside(main, size, 520, screen);
    QCOMPARE(placed, expected);
    // Whatever the case: the left edge on the screen, and the whole window when it fits; where
    // it covers the main window, as narrow as it may be and against the screen's edge.
    QVERIFY(screen.contains(placed.topLeft()));
    if (size.width() <= screen.width() && size.height() <= screen.height()) {
        QVERIFY(screen.contains(placed));
    }
    QVERIFY(placed.width() >= 520);
    if (placed.intersects(main)) {
        QCOMPARE(placed.width(), 520);
        QVERIFY(placed.left() == screen.left() || placed.right() == screen.right());
    }
}

void HistoryWndTest::opensBesideTheMainWindowAndKeepsItsPlace() {
    // The test's offscreen screen is 1600x1000 (screens.json), room for both side by side.
    Session s;
    QRect mainFrame;
    QRect first;
    QPoint movedTo;
    QRect second;
    QScreen* mainScreen = nullptr;
    QScreen* historyScreen = nullptr;
    QRect available;
    s.Run([&] {
        s.dlg.move(60, 40);
        mainFrame = s.dlg.frameGeometry();
        mainScreen = s.dlg.screen();
        available = mainScreen->availableGeometry();
        s.dlg.OpenHistory();
        CHistoryWnd* wnd = s.dlg.historyWnd();
        first = wnd->frameGeometry();
        historyScreen = wnd->screen();
        // The user moves and enlarges it, closes it, and opens it again.
        wnd->move(first.topLeft() + QPoint(150, 120));
        wnd->resize(wnd->size() + QSize(40, 30));
        movedTo = wnd->pos();
        const QSize size = wnd->size();
        wnd->close();
        s.dlg.OpenHistory();
        second = QRect(wnd->pos(), wnd->size());
        QCOMPARE(second.size(), size);
    });
    QVERIFY2(available.width() >= 1600, "the test needs its wide offscreen screen");
    QVERIFY2(!first.intersects(mainFrame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                          .arg(first.x())
                                                          .arg(first.y())
                                                          .arg(first.width())
                                                          .arg(first.height())));
    QVERIFY(first.left() > mainFrame.right());
    QCOMPARE(first.top(), mainFrame.top());
    QVERIFY(available.contains(first));
    QCOMPARE(historyScreen, mainScreen);
    QCOMPARE(second.topLeft(), movedTo);
}

void HistoryWndTest::fitsALowScreen_data() {
    // The offscreen screens of screens.json, right of the wide one.
    QTest::addColumn<QString>("screen");
    QTest::addColumn<bool>("statsBelow");
    QTest::addColumn<bool>("fanControl");
    // No room beside the main window: as narrow as it may be, the statistics under the names,
    // the plots lower than their natural height.
    QTest::newRow("800x600") << QStringLiteral("low") << true << false;
    // Too low for a line more for each reading: the statistics beside the names, wider.
    QTest::newRow("1280x480") << QStringLiteral("lower") << false << false;
    // Fan control's four lines arriving under the fan's plot of the open window (through the
    // board service) take their room from the plots, not from below the screen.
    QTest::newRow("800x600, fan control's lines") << QStringLiteral("low") << true << true;
    QTest::newRow("1280x480, fan control's lines") << QStringLiteral("lower") << false << true;
}

void HistoryWndTest::fitsALowScreen() {
    QFETCH(QString, screen);
    QFETCH(bool, statsBelow);
    QFETCH(bool, fanControl);
    Session s;
    int fanLinesShown = 0;
    int fanLineHeight = 0;
    QRect available;
    QRect placed;
    QSize natural;
    std::vector<QRect> highLabels;
    std::vector<QRect> lowLabels;
    std::vector<QRect> plots;
    std::vector<QRect> areas;
    std::vector<bool> below;
    int sideBySide = 0;
    QRect button;
    QRect window;
    s.Run([&] {
        QScreen* low = nullptr;
        for (QScreen* sc : QGuiApplication::screens()) {
            low = sc->name() == screen ? sc : low;
        }
        QVERIFY2(low != nullptr, "the test needs its low offscreen screens");
        s.dlg.setScreen(low);
        s.dlg.move(low->geometry().center() - s.dlg.rect().center());
        QTRY_COMPARE(s.dlg.screen(), low);
        available = low->availableGeometry();
        s.Tick();
        s.dlg.OpenHistory();
        CHistoryWnd* wnd = s.dlg.historyWnd();
        QVERIFY(QTest::qWaitForWindowExposed(wnd));
        if (fanControl) {
            wnd->SetFanControl(tarvo::app::FanControlLines{
                {QStringLiteral("Fan control: on, duty 255 of 255 (curve 102)"),
                 QStringLiteral("Failsafe in force: full duty, critical, since 11:59:55"),
                 QStringLiteral("The temperature reached 86 °C, the critical 85 °C or more"),
                 QStringLiteral("A fourth line")},
                1});
            QApplication::processEvents();
            QVERIFY(wnd->fanControl()->lines()[0]->isVisible());
            fanLineHeight = wnd->fanControl()->lines()[0]->height();
            fanLinesShown = 0;
            for (const auto* line : wnd->fanControl()->lines()) {
                fanLinesShown += line->isVisible() ? 1 : 0;
            }
        }
        placed = wnd->frameGeometry();
        natural = wnd->sizeHint();
        for (std::size_t r = 0; r < settings::kReadingCount; ++r) {
            CHistoryPlot* p = wnd->plot(r);
            highLabels.push_back(p->valueLabelRect(true));
            lowLabels.push_back(p->valueLabelRect(false));
            plots.push_back(p->rect());
            areas.push_back(p->plotArea());
            below.push_back(p->statsBelow());
        }
        sideBySide = wnd->plot(0)->minimumWidthSideBySide();
        button = wnd->saveButton()->geometry();
        window = wnd->rect();
    });
    // The whole window on the screen, lower than its natural height, its button in it.
    const auto shown = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    QVERIFY2(available.contains(placed), qPrintable(shown(placed) + " on " + shown(available)));
    QVERIFY(placed.height() < natural.height());
    QVERIFY(window.contains(button));
    for (std::size_t r = 0; r < plots.size(); ++r) {
        QCOMPARE(below[r], statsBelow);
        // The plots give up their height down to what their two value labels need, a pixel
        // apart at least.
        QVERIFY(plots[r].contains(areas[r]));
        QVERIFY(!highLabels[r].adjusted(0, 0, 0, 1).intersects(lowLabels[r]));
    }
    if (!statsBelow) {
        QVERIFY(placed.width() >= sideBySide);
    }
    // Fan control's lines all shown, or as many as leave the window on the screen.
    if (fanControl && fanLinesShown < 4) {
        QVERIFY(fanLinesShown >= 1);
        QVERIFY2(placed.height() + fanLineHeight > available.height(),
                 qPrintable(QStringLiteral("%1 of 4 lines in a window %2 high on a screen %3 high")
                                .arg(fanLinesShown)
                                .arg(placed.height())
                                .arg(available.height())));
    }
}

void HistoryWndTest::lostAccessIsRecordedAsGapsNotAsReadings() {
    Session s;
    const QString fault =
        QStringLiteral("The CMOS file could not be written; port access is lost.");
    QTemporaryDir dir;
    const QString csvPath = dir.filePath(QStringLiteral("lost.csv"));
    settings::ReadingStats before{};
    settings::ReadingStats after{};
    std::size_t samplesBefore = 0;
    QString header;
    QString note;
    bool noteVisibleBefore = true;
    bool noteVisibleAfter = false;
    std::int64_t lostAt = 0;
    QRect area;
    QImage shot;
    CHistoryPlot* plot = nullptr;
    s.Run([&] {
        s.Tick();
        s.Tick();
        s.dlg.OpenHistory();
        CHistoryWnd* wnd = s.dlg.historyWnd();
        noteVisibleBefore = wnd->accessNote()->isVisible();
        before = s.dlg.history().Stats(0);
        samplesBefore = s.dlg.history().size();
        // The board is lost: from now on the bus is undriven (every register reads 0xFF).
        s.backend.fault = fault.toStdString();
        s.backend.reader = nullptr;
        lostAt = QDateTime::currentSecsSinceEpoch();
        for (int i = 0; i < 5; ++i) {
            s.Tick();
        }
        after = s.dlg.history().Stats(0);
        plot = wnd->plot(0);
        header = plot->headerText();
        note = wnd->accessNote()->text();
        noteVisibleAfter = wnd->accessNote()->isVisible();
        QVERIFY(!wnd->SaveCsv(csvPath).has_value());
        shot = wnd->grab().toImage().convertToFormat(QImage::Format_RGB32);
        area = plot->plotArea().translated(plot->geometry().topLeft());
        if (const QByteArray path = qgetenv("TARVO_HISTORY_LOST_SHOT"); !path.isEmpty()) {
            shot.save(QString::fromLocal8Bit(path));
        }
    });
    // The tree may show 255 degrees; the history keeps the readings of before, and gaps.
    QVERIFY(samplesBefore >= 2);
    QCOMPARE(s.dlg.history().size(), samplesBefore + 5);
    QVERIFY(s.dlg.history().endsInGap());
    QCOMPARE(after.count, before.count);
    QCOMPARE(after.max, 65);
    QCOMPARE(after.min, 65);
    QCOMPARE(header, QStringLiteral("CPU Temperature  - °C"));
    QCOMPARE(plot->statsText(), QStringLiteral("min 65  avg 65.0  max 65 °C"));
    QVERIFY(!noteVisibleBefore);
    QVERIFY(noteVisibleAfter);
    QVERIFY2(note.startsWith(QStringLiteral("Port access is lost: no readings since ")),
             qPrintable(note));
    QVERIFY(note.contains(QDateTime::fromSecsSinceEpoch(s.dlg.history().gapSince())
                              .toString(QStringLiteral("HH:mm:ss"))));
    QVERIFY(std::abs(s.dlg.history().gapSince() - lostAt) <= 1);
    // The one fault message, once.
    QCOMPARE(s.watcher.boxes.size(), std::size_t(1));
    QCOMPARE(s.watcher.boxes[0].text, fault);

    // The CSV: the readings as read, then the gaps' times with empty values.
    const QStringList lines = CsvLines(csvPath);
    QCOMPARE(lines.size(), 1 + static_cast<int>(samplesBefore) + 5);
    QCOMPARE(lines[1].section(',', 1), QStringLiteral("65,2596,200,520,1040,520,3432"));
    for (int i = 0; i < 5; ++i) {
        const QString row = lines[lines.size() - 1 - i];
        QCOMPARE(row.section(',', 1), QStringLiteral(",,,,,,"));
        QCOMPARE(row.size(), 20 + 7);
    }
    // The plot's line stays where the readings were: nothing in the top rows, where the
    // undriven 255 degrees would have been drawn.
    QVERIFY(!shot.isNull());
    QCOMPARE(
        CountNear(shot, QRect(area.left(), area.top(), area.width(), 6), tarvo::app::kTreeText), 0);
}

void HistoryWndTest::withoutAccessFromTheStartNothingIsRecorded() {
    Session s;
    s.backend.enableResult = {false, "simulated refusal"};
    s.backend.reader = nullptr;  // nothing drives the bus
    QString note;
    QString stats;
    QString header;
    s.Run([&] {
        s.Tick();
        s.Tick();
        s.dlg.OpenHistory();
        note = s.dlg.historyWnd()->accessNote()->text();
        stats = s.dlg.historyWnd()->plot(1)->statsText();
        header = s.dlg.historyWnd()->plot(1)->headerText();
    });
    QVERIFY(s.dlg.history().size() >= 2);
    QVERIFY(s.dlg.history().endsInGap());
    QCOMPARE(s.dlg.history().Stats(1).count, std::size_t(0));
    QCOMPARE(note, QStringLiteral("No port access: no readings are recorded."));
    QCOMPARE(stats, QString());
    QCOMPARE(header, QStringLiteral("CPU Fan Speed  - RPM"));
}

void HistoryWndTest::plotsGrowWithTheWindow() {
    const ReadoutHistory history = ScriptedHistory(100);
    CHistoryWnd wnd(history, nullptr);
    wnd.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wnd));
    std::vector<int> heights;
    for (std::size_t r = 0; r < settings::kReadingCount; ++r) {
        heights.push_back(wnd.plot(r)->plotArea().height());
    }
    wnd.resize(wnd.width() + 100, wnd.height() + 350);
    QTest::qWait(50);
    int grown = 0;
    for (std::size_t r = 0; r < settings::kReadingCount; ++r) {
        const int now = wnd.plot(r)->plotArea().height();
        QVERIFY2(now > heights[r] + 20,
                 qPrintable(QStringLiteral("plot %1: %2 -> %3").arg(r).arg(heights[r]).arg(now)));
        grown += now - heights[r];
        // The plot's widget holds its frame, and the line's points stay inside it.
        QVERIFY(wnd.plot(r)->rect().contains(wnd.plot(r)->plotArea()));
        QVERIFY(wnd.plot(r)->plotArea().contains(wnd.plot(r)->pointOf(50).toPoint()));
    }
    QVERIFY(grown > 250);  // most of the new height went to the plots
    // The button stays at the bottom, inside the window.
    QVERIFY(wnd.rect().contains(wnd.saveButton()->geometry()));
    QVERIFY(wnd.saveButton()->geometry().bottom() > wnd.height() - 40);
}

void HistoryWndTest::labelsStandApartAndTheLineClearOfTheFrame() {
    const ReadoutHistory history = EdgeHistory();
    CHistoryWnd wnd(history, nullptr);
    const QImage shot = ShowAndGrab(wnd);
    CHistoryPlot* temp = wnd.plot(0);
    QCOMPARE(temp->axis().low, 40);
    QCOMPARE(temp->axis().high, 60);
    const QRect area = temp->plotArea().translated(temp->geometry().topLeft());
    // The line at 40 and at 60 keeps off the frame's top and bottom rows.
    for (int y : {area.top(), area.top() + 1, area.bottom() - 1, area.bottom()}) {
        QCOMPARE(CountNear(shot, QRect(area.left(), y, area.width(), 1), tarvo::app::kTreeText), 0);
    }
    QVERIFY(temp->pointOf(0).y() < temp->plotArea().bottom() - 2);
    QVERIFY(temp->pointOf(599).y() > temp->plotArea().top() + 2);

    // Under the last plot: the lowest value's label and every time label apart, with a pixel
    // between them at least.
    CHistoryPlot* last = wnd.plot(settings::kReadingCount - 1);
    const QRect low = last->valueLabelRect(false);
    const QRect high = last->valueLabelRect(true);
    const QFontMetrics fm = last->fontMetrics();
    const QString lowText = QString::number(last->axis().low);
    // The text as drawn: right-aligned in its rectangle, as tall as the font's ink.
    const QRect lowInk(low.right() - fm.horizontalAdvance(lowText), low.top(),
                       fm.horizontalAdvance(lowText), low.height());
    for (int m = 0; m <= 10; m += 2) {
        const QRect label = last->timeLabelRect(m);
        QVERIFY2(!label.adjusted(-1, -1, 1, 1).intersects(lowInk), qPrintable(QString::number(m)));
        QVERIFY(last->rect().contains(label));
        QVERIFY(label.top() > last->plotArea().bottom());
    }
    QVERIFY(!high.intersects(low));
    QCOMPARE(CHistoryPlot::TimeLabel(10), QStringLiteral("-10 min"));
}

void HistoryWndTest::aNameWithoutExtensionGetsCsvUnderTheCsvFilter_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("allFiles");  // the "All files" filter chosen first
    QTest::addColumn<QString>("written");
    QTest::newRow("bare name") << "picked" << false << "picked.csv";
    QTest::newRow("with .csv") << "picked.csv" << false << "picked.csv";
    QTest::newRow("other extension") << "picked.txt" << false << "picked.txt";
    QTest::newRow("bare name, all files") << "picked" << true << "picked";
}

void HistoryWndTest::aNameWithoutExtensionGetsCsvUnderTheCsvFilter() {
    QFETCH(QString, typed);
    QFETCH(bool, allFiles);
    QFETCH(QString, written);
    const ReadoutHistory history = ScriptedHistory(5);
    CHistoryWnd wnd(history, nullptr);
    wnd.show();
    QTemporaryDir dir;
    tarvo::test::ModalWatcher watcher;
    bool sawDialog = false;
    watcher.onModal = [&](QWidget* modal) {
        auto* fd = qobject_cast<QFileDialog*>(modal);
        if (fd == nullptr) {
            return;
        }
        sawDialog = true;
        fd->setDirectory(dir.path());
        if (allFiles) {
            // As a user picks it: the filter box, one step down.
            auto* filters = fd->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            QVERIFY(filters != nullptr);
            filters->setFocus();
            QTest::keyClick(filters, Qt::Key_Down);
            QCOMPARE(fd->selectedNameFilter(), QStringLiteral("All files (*)"));
        }
        auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name != nullptr);
        name->setText(typed);
        static_cast<QDialog*>(fd)->accept();  // the dialog's own OK: its checks and suffix
    };
    QTest::mouseClick(wnd.saveButton(), Qt::LeftButton);
    QVERIFY(sawDialog);
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    QCOMPARE(files, QStringList{written});
    QCOMPARE(CsvLines(dir.filePath(written)).size(), 6);
}

QTEST_MAIN(HistoryWndTest)
#include "HistoryWndTest.moc"
