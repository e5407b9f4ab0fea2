// SPDX-License-Identifier: GPL-3.0-or-later
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "ModalWatcher.h"
#include "RunModal.h"
#include "app/AboutDlg.h"
#include "app/DialogUnits.h"
#include "app/Icon.h"
#include "res/Ids.h"

using tarvo::app::CAboutDlg;
using tarvo::app::DialogUnits;
using tarvo::test::ModalWatcher;
using tarvo::test::RunModal;
namespace res = tarvo::res;

namespace {

// The box's two statics, told apart by what they show.
QLabel* IconLabel(const CAboutDlg& dlg) {
    for (QLabel* label : dlg.findChildren<QLabel*>()) {
        // A label that shows text has a null pixmap, so this passes over the version line.
        if (!label->pixmap().isNull()) {
            return label;
        }
    }
    return nullptr;
}

QLabel* TextLabel(const CAboutDlg& dlg) {
    for (QLabel* label : dlg.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            return label;
        }
    }
    return nullptr;
}

}  // namespace

// Qt Test runs each private slot as a test, with closes_data feeding its rows to closes. No dialog
// is kept between tests, so none depends on what an earlier one did.
class AboutDlgTest : public QObject {
    Q_OBJECT

private slots:
    void templateDialog();
    void iconControl();
    void versionText();
    void closes_data();
    void closes();
    void opensAgainUnchanged();
    void iconPicture();
    void iconSizes();
    void iconMatchesItsGenerator();
};

void AboutDlgTest::templateDialog() {
    CAboutDlg dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("About Quenby"));
    QCOMPARE(dlg.font().family(), QStringLiteral("Arial"));
    QCOMPARE(dlg.font().pointSize(), 9);
    // The dialog asks for Arial, while QFontInfo tells which face was really found. The test
    // therefore needs a system where Liberation Sans stands in for Arial.
    QCOMPARE(QFontInfo(dlg.font()).family(), QStringLiteral("Liberation Sans"));
    const DialogUnits units(dlg.font());
    QCOMPARE(dlg.size(), QSize(units.x(167), units.y(55)));
    // Equal limits mean that the user cannot resize the box.
    QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
    QVERIFY(dlg.findChildren<QPushButton*>().isEmpty());
    QCOMPARE(dlg.findChildren<QLabel*>().size(), 2);
}

void AboutDlgTest::iconControl() {
    CAboutDlg dlg;
    const DialogUnits units(dlg.font());
    const QLabel* icon = IconLabel(dlg);
    QVERIFY(icon != nullptr);
    QCOMPARE(icon->geometry(), units.rect(7, 4, 20, 20));
    QVERIFY(icon->alignment().testFlag(Qt::AlignLeft));
    QVERIFY(icon->alignment().testFlag(Qt::AlignTop));
    // The picture is icon 128, as large as the control allows without losing its shape.
    const int side = std::min(icon->width(), icon->height());
    const QImage shown = icon->pixmap().toImage();
    // A dialog unit may cover a different number of pixels across than down, so 20 by 20 units
    // need not be square. The shorter side limits the picture.
    QCOMPARE(shown.size(), QSize(side, side));
    // Both sides are brought to RGB32, so the colours are compared and not the way each image
    // stores its pixels.
    QCOMPARE(
        shown.convertToFormat(QImage::Format_RGB32),
        tarvo::app::TarvoIcon().pixmap(side, side).toImage().convertToFormat(QImage::Format_RGB32));
}

void AboutDlgTest::versionText() {
    CAboutDlg dlg;
    const DialogUnits units(dlg.font());
    const QLabel* text = TextLabel(dlg);
    QVERIFY(text != nullptr);
    QCOMPARE(text->text(), QStringLiteral("Quenby  Version: AA1.01"));
    QCOMPARE(text->geometry(), units.rect(42, 8, 104, 11));
    QVERIFY(text->alignment().testFlag(Qt::AlignLeft));
    QVERIFY(!text->wordWrap());
    // One line that the control shows whole.
    QVERIFY(text->fontMetrics().horizontalAdvance(text->text()) <= text->width());
    QVERIFY(text->fontMetrics().height() <= text->height());
}

// The words in `how` choose the branch in closes(). A word not known there ends in dlg.close(), so
// a row for a new key needs a branch of its own.
void AboutDlgTest::closes_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("Enter") << "return" << res::IDOK;
    QTest::newRow("keypad Enter") << "enter" << res::IDOK;
    QTest::newRow("Esc") << "escape" << res::IDCANCEL;
    QTest::newRow("close box") << "close" << res::IDCANCEL;
}

void AboutDlgTest::closes() {
    QFETCH(QString, how);
    QFETCH(int, result);

    QWidget owner;
    CAboutDlg dlg(&owner);
    ModalWatcher watcher;
    const auto run = RunModal(
        dlg, [&] { return dlg.DoModal(); },
        [&] {
            if (how == QLatin1String("return")) {
                QTest::keyClick(&dlg, Qt::Key_Return);
            } else if (how == QLatin1String("enter")) {
                // Qt reports the keypad key as Key_Enter and the main one as Key_Return, so a
                // dialog can handle one and miss the other.
                QTest::keyClick(&dlg, Qt::Key_Enter, Qt::KeypadModifier);
            } else if (how == QLatin1String("escape")) {
                QTest::keyClick(&dlg, Qt::Key_Escape);
            } else {
                dlg.close();
            }
        });
    // Checked before the result: if the script did not run, the result would say nothing about the
    // key under test.
    QVERIFY(run.scriptRan);
    QVERIFY(!run.timedOut);
    QCOMPARE(run.result, result);
    QVERIFY(!dlg.isVisible());
    QVERIFY(watcher.boxes.empty());
}

void AboutDlgTest::opensAgainUnchanged() {
    // The same box may be run again and shows the same; nothing of a run stays behind.
    CAboutDlg dlg;
    const QString textBefore = TextLabel(dlg)->text();
    const QImage iconBefore = IconLabel(dlg)->pixmap().toImage();
    // Rounds 0 and 2 end with Esc and round 1 with Return, so a new run is tried after each of the
    // two ways of closing.
    for (int i = 0; i < 3; ++i) {
        const auto run = RunModal(
            dlg, [&] { return dlg.DoModal(); },
            [&] { QTest::keyClick(&dlg, i % 2 == 0 ? Qt::Key_Escape : Qt::Key_Return); });
        QVERIFY(!run.timedOut);
        QCOMPARE(run.result, i % 2 == 0 ? res::IDCANCEL : res::IDOK);
    }
    QCOMPARE(TextLabel(dlg)->text(), textBefore);
    QCOMPARE(IconLabel(dlg)->pixmap().toImage(), iconBefore);
    // The icon and the text are the only child widgets; one left behind by a run would raise the
    // count.
    QCOMPARE(dlg.findChildren<QWidget*>().size(), 2);
}

void AboutDlgTest::iconPicture() {
    const QImage image = tarvo::app::TarvoIconPixmap().toImage();
    QCOMPARE(image.size(), QSize(55, 55));
    // 24 bits a pixel: no alpha channel, and not a palette picture.
    QVERIFY(!image.hasAlphaChannel());
    QVERIFY(image.colorCount() == 0);
    // Our own drawing, not a blank: the board's green and the chip's dark body both appear.
    const QColor corner = image.pixelColor(27, 2);
    const QColor centre = image.pixelColor(20, 32);
    // Green must be strictly the strongest channel, so a white, grey or black pixel, with three
    // equal channels, fails.
    QVERIFY(corner.green() > corner.red() && corner.green() > corner.blue());
    // Lightness runs from 0 to 255, so a value below 60 is dark whatever the hue.
    QVERIFY(centre.lightness() < 60);
}

void AboutDlgTest::iconSizes() {
    const QIcon icon = tarvo::app::TarvoIcon();
    QVERIFY(!icon.isNull());
    for (const int side : {16, 32, 48}) {
        // A QIcon may hand out a smaller pixmap than the one asked for, so the size that comes
        // back has to be checked.
        QCOMPARE(icon.pixmap(side, side).size(), QSize(side, side));
    }
}

void AboutDlgTest::iconMatchesItsGenerator() {
    const QString generated = qEnvironmentVariable("TARVO_ICON_GENERATED");
    // An unset variable reads as an empty string as well, so a run without a generated picture is
    // skipped and does not fail.
    if (generated.isEmpty()) {
        QSKIP("no freshly generated icon to compare with (python3 missing)");
    }
    const QImage fresh(generated);
    // An image that cannot be loaded is null. Testing this first tells a wrong path from a picture
    // that differs.
    QVERIFY(!fresh.isNull());
    QCOMPARE(fresh.convertToFormat(QImage::Format_RGB32),
             tarvo::app::TarvoIconPixmap().toImage().convertToFormat(QImage::Format_RGB32));
}

// Supplies main() with the QApplication that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(AboutDlgTest)
#include "AboutDlgTest.moc"
