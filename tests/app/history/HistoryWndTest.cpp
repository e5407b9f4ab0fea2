// The history window fed with scripted series, and its hook in the main window, on the offscreen
// platform against a recording port backend.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <cmath>

#include "ModalWatcher.h"
#include "RecordingBackend.h"
#include "RunWindow.h"
#include "app/HistoryPlot.h"
#include "app/HistoryWnd.h"
#include "app/Style.h"
#include "app/TARVODlg.h"

using tarvo::app::CHistoryPlot;
using tarvo::app::CHistoryWnd;
using tarvo::app::CTARVODlg;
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

// The window shown and laid out, and a picture of it.
QImage ShowAndGrab(CHistoryWnd& wnd) {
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
};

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
    void unwritableCsvPathIsReported();
};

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
    const QColor& text = tarvo::app::kDialogText;
    int previousBottom = -1;
    for (std::size_t r = 0; r < settings::kReadingCount; ++r) {
        CHistoryPlot* plot = wnd.plot(r);
        const QString name = QString::fromUtf8(expected[r].header);
        QCOMPARE(plot->headerText(), name);
        QCOMPARE(plot->statsText(), QString::fromUtf8(expected[r].stats));

        // Sizes against content: the texts fit side by side, plots stack without overlap.
        const QRect frame = plot->geometry();
        const QRect area = plot->plotArea().translated(frame.topLeft());
        const QFontMetrics fm = plot->fontMetrics();
        QVERIFY2(
            fm.horizontalAdvance(plot->headerText()) + fm.horizontalAdvance(plot->statsText()) <
                area.width(),
            qPrintable(name));
        QVERIFY(wnd.rect().contains(frame));
        QVERIFY2(frame.top() > previousBottom, qPrintable(name));
        previousBottom = frame.bottom();

        // Header texts drawn: name on the left, stats on the right.
        const QRect header(area.left(), frame.top(), area.width(), fm.height());
        const QRect headerLeft(header.left(), header.top(), header.width() / 3, header.height());
        const QRect headerRight(header.right() - header.width() / 3, header.top(),
                                header.width() / 3, header.height());
        QVERIFY2(CountNear(shot, headerLeft, text) > 20, qPrintable(name));
        QVERIFY2(CountNear(shot, headerRight, text) > 20, qPrintable(name));
        // Axis labels at the top and the bottom of the label column.
        const int column = area.left() - 2 - frame.left();
        const QRect topLabel(frame.left(), area.top() - fm.height() / 2, column, fm.height());
        const QRect bottomLabel(frame.left(), area.bottom() - fm.height() / 2, column, fm.height());
        QVERIFY2(CountNear(shot, topLabel, text) > 10, qPrintable(name));
        QVERIFY2(CountNear(shot, bottomLabel, text) > 10, qPrintable(name));
        // Time labels under the last plot only.
        const QRect underArea(area.left(), area.bottom() + 2, area.width(),
                              frame.bottom() - area.bottom() - 2);
        const bool last = r + 1 == settings::kReadingCount;
        QCOMPARE(CountNear(shot, underArea, text) > 20, last);

        // The line passes through every tenth sample where the plot puts it.
        for (std::size_t i = 0; i < history.size(); i += 10) {
            const QPointF p = plot->pointOf(i) + frame.topLeft();
            QVERIFY(area.adjusted(-1, -1, 1, 1).contains(p.toPoint()));
            const std::vector<int> rows =
                LineRows(shot, area, static_cast<int>(std::lround(p.x())));
            QVERIFY2(!rows.empty(), qPrintable(QStringLiteral("%1 sample %2").arg(name).arg(i)));
            QVERIFY2(std::abs(rows.front() - p.y()) <= 3 || std::abs(rows.back() - p.y()) <= 3,
                     qPrintable(QStringLiteral("%1 sample %2").arg(name).arg(i)));
        }
    }

    // Where the lines sit, read from the picture alone.
    auto areaOf = [&](std::size_t r) {
        return wnd.plot(r)->plotArea().translated(wnd.plot(r)->geometry().topLeft());
    };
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
         {TreeItem::CpuTemp, TreeItem::Fan, TreeItem::CpuClock, TreeItem::CpuVolt,
          TreeItem::MemVolt, TreeItem::ChipsetVolt, TreeItem::V12}) {
        QTest::newRow(std::string(settings::ItemName(reading)).c_str()) << reading << true;
    }
    QTest::newRow("group Hardware Monitor") << TreeItem::MonitorGroup << false;
    QTest::newRow("group OverClock") << TreeItem::OverClockGroup << false;
    QTest::newRow("VGA OverClock") << TreeItem::VgaClock << false;
    QTest::newRow("Memory Clock") << TreeItem::MemClock << false;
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
        s.dlg.m_hMonitorGroup->setExpanded(true);
        s.dlg.m_hOverClockGroup->setExpanded(true);
        s.dlg.m_hChipsetGroup->setExpanded(true);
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
    const bool group = item == TreeItem::MonitorGroup || item == TreeItem::OverClockGroup;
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
        s.dlg.m_hMonitorGroup->setExpanded(true);
        s.DoubleClick(s.dlg.m_hCpuTempItem);
        wnd = s.dlg.historyWnd();
        s.DoubleClick(s.dlg.m_hFanItem);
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
    QVERIFY(wnd.SaveCsv(path));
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

void HistoryWndTest::unwritableCsvPathIsReported() {
    const ReadoutHistory history = ScriptedHistory(3);
    CHistoryWnd wnd(history, nullptr);
    wnd.show();
    QTemporaryDir dir;
    // A path under a plain file cannot be created, whoever runs the test.
    const QString blocker = dir.filePath(QStringLiteral("not-a-directory"));
    QFile plain(blocker);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString path = blocker + QStringLiteral("/history.csv");

    tarvo::test::ModalWatcher watcher;
    QVERIFY(!wnd.SaveCsv(path));
    QCOMPARE(watcher.boxes.size(), std::size_t(1));
    const tarvo::test::SeenBox& box = watcher.boxes.front();
    QCOMPARE(box.caption, QStringLiteral("Save CSV"));
    QVERIFY2(
        box.text.startsWith(QStringLiteral("The history could not be saved to \"%1\": ").arg(path)),
        qPrintable(box.text));
    QVERIFY(box.text.size() > path.size() + 40);  // the reason follows
    QVERIFY(box.text.endsWith('.'));
    QVERIFY(!box.text.endsWith(QStringLiteral("..")));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.owner, &wnd);
    QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(HistoryWndTest)
#include "HistoryWndTest.moc"
