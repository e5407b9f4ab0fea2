// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HistoryWnd.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "app/FanControlPanel.h"
#include "app/HistoryPlot.h"
#include "app/MessageBox.h"
#include "app/Style.h"
#include "app/WindowFrame.h"

namespace tarvo::app {

namespace {

constexpr char kTitle[] = "Hardware Monitor History";
constexpr char kSaveButtonText[] = "Save CSV...";
constexpr char kSaveCaption[] = "Save CSV";
// %1 the file asked for; %2 the directory the file is made in; %3 the system's reason.
constexpr char kCannotCreateText[] = "Cannot write %1: cannot create a file in %2: %3.";
constexpr char kCannotWriteText[] = "Cannot write %1: %2.";
constexpr char kDefaultFileName[] = "tarvo-history.csv";
constexpr char kCsvFilter[] = "CSV files (*.csv)";
constexpr char kAllFilter[] = "All files (*)";
constexpr char kCsvSuffix[] = "csv";
// %1 the local time of the first tick without access.
constexpr char kAccessLostText[] = "Port access is lost: no readings since %1.";
constexpr char kNoAccessText[] = "No port access: no readings are recorded.";
constexpr int kBesideGap = 8;  // pixels between the main window and this one

// Window flags of a top-level tool window of its own: caption and close box, nothing else.
constexpr Qt::WindowFlags kHistoryWindowFlags = Qt::Window | Qt::CustomizeWindowHint |
                                                Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                Qt::WindowCloseButtonHint;

// The start of the range [low, high - size] closest to `wanted`, or `low` when nothing fits.
int Fit(int wanted, int size, int low, int high) {
    return std::max(low, std::min(wanted, high - size));
}

}  // namespace

QRect PlaceBeside(const QRect& mainFrame, const QSize& frameSize, int minimumWidth,
                  const QRect& available) {
    const int rightX = mainFrame.right() + 1 + kBesideGap;
    const int leftEnd = mainFrame.left() - kBesideGap;  // one past the left window's right edge
    const int availableEnd = available.right() + 1;
    const int roomRight = availableEnd - rightX;
    const int roomLeft = leftEnd - available.left();
    const int y = Fit(mainFrame.top(), frameSize.height(), available.top(), available.bottom() + 1);
    int width = frameSize.width();
    int x = 0;
    if (roomRight >= width) {
        x = rightX;
    } else if (roomLeft >= width) {
        x = leftEnd - width;
    } else if (std::max(roomRight, roomLeft) >= minimumWidth) {
        // Narrower than its natural width, which only spreads the ticks wider than a pixel.
        width = std::max(roomRight, roomLeft);
        x = roomRight >= roomLeft ? rightX : available.left();
    } else {
        // No room beside it: as narrow as it may be, against the screen's edge on the side with
        // more room, covering as little of the main window as the screen allows.
        width = std::min(width, minimumWidth);
        x = roomRight >= roomLeft ? std::max(available.left(), availableEnd - width)
                                  : available.left();
    }
    return {x, y, width, frameSize.height()};
}

CHistoryWnd::CHistoryWnd(const settings::ReadoutHistory& history, QWidget* mainWindow)
    : QDialog(mainWindow, kHistoryWindowFlags), history_(history) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QString::fromUtf8(kTitle));
    setModal(false);
    // The application's style sheet paints dialogs in these colours; the palette covers a run
    // without it.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kDialogBackground);
    palette.setColor(QPalette::WindowText, kDialogText);
    setPalette(palette);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    for (std::size_t r = 0; r < plots_.size(); ++r) {
        plots_[r] = new CHistoryPlot(history, r, r + 1 == plots_.size(), this);
        layout->addWidget(plots_[r]);
        // Fan control's state under the fan's speed, which it drives.
        if (settings::kReadings[r].item == settings::TreeItem::kFan) {
            fanPlot_ = plots_[r];
            fanControl_ = new CFanControlPanel(this);
            layout->addWidget(fanControl_);
        }
    }
    auto* buttons = new QHBoxLayout;
    accessNote_ = new QLabel(this);
    accessNote_->setObjectName(QStringLiteral("accessNote"));
    accessNote_->setStyleSheet(QStringLiteral("color: %1;").arg(kWarningText.name()));
    buttons->addWidget(accessNote_);
    buttons->addStretch();
    saveButton_ = new QPushButton(QString::fromUtf8(kSaveButtonText), this);
    // The window's one button: Enter presses it, and it has the focus from the start.
    saveButton_->setDefault(true);
    saveButton_->setAutoDefault(true);
    buttons->addWidget(saveButton_);
    layout->addLayout(buttons);
    connect(saveButton_, &QPushButton::clicked, this, &CHistoryWnd::OnSaveCsv);
    setFocusProxy(saveButton_);
    saveButton_->setFocus();
    // Open() and the ticks of a shown window say whether readings are missing.
    accessNote_->hide();

    if (mainWindow != nullptr) {
        mainWindow->installEventFilter(this);
    }
}

void CHistoryWnd::Open() {
    if (isVisible()) {
        // Brought to the front where it is: the user may have moved it.
        raise();
        activateWindow();
        return;
    }
    // Before the size is worked out: the note is part of the natural size.
    UpdateAccessNote();
    // A Wayland client cannot place its windows (the compositor does): there only the size is
    // kept, and no position is claimed.
    const bool canPlace = QGuiApplication::platformName() != QLatin1String("wayland");
    if (lastGeometry_) {
        // The window itself where it was, whatever frame the window manager gives it.
        if (canPlace) {
            setGeometry(*lastGeometry_);
        } else {
            resize(lastGeometry_->size());
        }
    } else if (QWidget* main = parentWidget(); main != nullptr && main->isVisible() && canPlace) {
        PlaceBesideMainWindow(*main);
        fitFramePending_ = true;
    } else if (main != nullptr) {
        // Placed by the compositor: only its height is this window's to choose.
        const QMargins frame = WindowFrameMargins(*main);
        const int room =
            main->screen()->availableGeometry().height() - frame.top() - frame.bottom();
        FitFanControl(room);
        resize(sizeHint().width(), FittingHeight(room));
    }
    // Not kept above the main window, as Qt keeps a window over its parent: where the two
    // overlap, the main window comes to the front when the user goes back to it.
    create();
    if (QWindow* handle = windowHandle()) {
        handle->setTransientParent(nullptr);
        handle->installEventFilter(this);
    }
    show();
    raise();
    activateWindow();
    saveButton_->setFocus(Qt::ActiveWindowFocusReason);
}

void CHistoryWnd::FitFanControl(int room) {
    for (int lines = CFanControlPanel::kMaxLines; lines > 1; --lines) {
        fanControl_->setMinimumLines(lines);
        if (minimumSizeHint().height() <= room) {
            return;
        }
    }
    fanControl_->setMinimumLines(1);
}

void CHistoryWnd::SetStatsBelow(bool below) {
    for (CHistoryPlot* p : plots_) {
        p->setStatsBelow(below);
    }
    layout()->activate();
}

int CHistoryWnd::FittingHeight(int room) const {
    // The plots give up height first, down to what their texts need.
    return std::max(minimumSizeHint().height(), std::min(sizeHint().height(), room));
}

void CHistoryWnd::PlaceBesideMainWindow(const QWidget& main) {
    // The frame is not known before the window is shown: the main window's stands in. Asked of
    // the window manager, not of Qt, which may still hold what it saw while the main window was
    // being framed (the history window then opened beside a main window 1 pixel wide).
    const QMargins frame = WindowFrameMargins(main);
    const QRect mainFrame = main.geometry().marginsAdded(frame);
    const QSize border(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QRect available = main.screen()->availableGeometry();
    const int roomHeight = available.height() - border.height();
    FitFanControl(roomHeight);
    const int sideBySide = minimumSizeHint().width();
    SetStatsBelow(true);
    const int stacked = minimumSizeHint().width();
    // A line more for each reading: on a low screen the window would not fit even with the
    // plots at their lowest, and it is wider instead.
    const bool stackedFits = minimumSizeHint().height() <= roomHeight;
    SetStatsBelow(false);
    QRect place =
        PlaceBeside(mainFrame, QSize(sizeHint().width(), FittingHeight(roomHeight)) + border,
                    (stackedFits ? stacked : sideBySide) + border.width(), available);
    const int width = place.width() - border.width();
    if (width < sideBySide) {
        // Too narrow for the statistics beside the names: a line of their own, a taller window.
        SetStatsBelow(true);
        FitFanControl(roomHeight);
        place = PlaceBeside(mainFrame,
                            QSize(place.width(), FittingHeight(roomHeight) + border.height()),
                            place.width(), available);
    }
    resize(width, place.height() - border.height());
    move(place.topLeft());
}

void CHistoryWnd::KeepFrameOnScreen() {
    // A window that can be resized may get more frame than the main window (a grip along the
    // bottom): at a screen's edge that much of it would be off the screen.
    const QRect available = screen()->availableGeometry();
    const QRect framed = geometry().marginsAdded(WindowFrameMargins(*this));
    const auto back = [](int over, int room) { return std::clamp(over, 0, std::max(0, room)); };
    const int left = back(framed.right() - available.right(), framed.left() - available.left());
    const int overBottom = framed.bottom() - available.bottom();
    const int up = back(overBottom, framed.top() - available.top());
    const int lower = back(overBottom - up, height() - minimumHeight());
    if (left > 0 || up > 0 || lower > 0) {
        setGeometry(geometry().translated(-left, -up).adjusted(0, 0, 0, -lower));
    }
}

void CHistoryWnd::hideEvent(QHideEvent* event) {
    // Qt would centre the window over its parent again at the next show.
    lastGeometry_ = geometry();
    QDialog::hideEvent(event);
}

void CHistoryWnd::Refresh() {
    if (!isVisible()) {
        return;
    }
    UpdateAccessNote();
    for (CHistoryPlot* p : plots_) {
        p->update();
    }
}

void CHistoryWnd::SetFanControl(const std::optional<FanControlLines>& lines) {
    if (!lines) {
        fanControl_->Clear();
        return;
    }
    // Under the plot's frame, not under its value labels, and apart from the next plot's name.
    fanControl_->setContentsMargins(fanPlot_->plotArea().left(), 0, 0, fontMetrics().height() / 3);
    fanControl_->Show(*lines);
    if (isVisible()) {
        // More lines in an open window: from the plots' height where they have it to give, else
        // a taller window, kept on its screen.
        const QMargins frame = WindowFrameMargins(*this);
        FitFanControl(screen()->availableGeometry().height() - frame.top() - frame.bottom());
        layout()->activate();
        KeepFrameOnScreen();
    }
}

void CHistoryWnd::UpdateAccessNote() {
    if (!history_.endsInGap()) {
        accessNote_->hide();
        return;
    }
    const bool hadReadings = history_.Stats(0).count > 0;
    const QString since =
        QDateTime::fromSecsSinceEpoch(history_.gapSince()).toString(QStringLiteral("HH:mm:ss"));
    accessNote_->setText(hadReadings ? QString::fromUtf8(kAccessLostText).arg(since)
                                     : QString::fromUtf8(kNoAccessText));
    accessNote_->show();
}

std::optional<QString> CHistoryWnd::SaveCsv(const QString& path) {
    // Written to a temporary file and renamed, so a failure leaves an older file whole.
    QSaveFile file(path);
    const std::string csv = settings::HistoryCsv(history_);
    std::optional<QString> failure;
    const QString shown = QDir::toNativeSeparators(path);
    if (!file.open(QIODevice::WriteOnly)) {
        // The system's reason is about the temporary file beside the target; say what was tried.
        const QString dir = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
        failure = QString::fromUtf8(kCannotCreateText).arg(shown, dir, file.errorString());
    } else if (file.write(csv.data(), static_cast<qint64>(csv.size())) !=
                   static_cast<qint64>(csv.size()) ||
               !file.commit()) {
        failure = QString::fromUtf8(kCannotWriteText).arg(shown, file.errorString());
    }
    if (failure) {
        MessageBoxOk(this, QString::fromUtf8(kSaveCaption), *failure, QMessageBox::Warning);
    }
    return failure;
}

void CHistoryWnd::OnSaveCsv() {
    QFileDialog dialog(
        this, QString::fromUtf8(kSaveCaption), QString(),
        QString::fromUtf8(kCsvFilter) + QStringLiteral(";;") + QString::fromUtf8(kAllFilter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(QString::fromUtf8(kDefaultFileName));
    // Under the CSV filter a name without an extension gets ".csv", before the dialog asks
    // whether to replace a file of that name.
    dialog.setDefaultSuffix(QString::fromUtf8(kCsvSuffix));
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(
            filter == QString::fromUtf8(kCsvFilter) ? QString::fromUtf8(kCsvSuffix) : QString());
    });
    const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (accepted) {
        SaveCsv(dialog.selectedFiles().front());
    }
    // The window manager hands the focus on as the dialog and its questions close, not always
    // back here; the next Esc or Enter must not reach the main window, which ends on them.
    activateWindow();
    saveButton_->setFocus(Qt::OtherFocusReason);
}

bool CHistoryWnd::eventFilter(QObject* watched, QEvent* event) {
    // The main window hides when its run ends, before the closing messages: leave with it.
    if (watched == parent() && event->type() == QEvent::Hide) {
        close();
    }
    // The first expose comes after the window manager framed the window.
    if (fitFramePending_ && watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        fitFramePending_ = false;
        KeepFrameOnScreen();
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace tarvo::app
