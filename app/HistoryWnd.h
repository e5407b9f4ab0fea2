// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <array>
#include <optional>

#include "settings/History.h"

class QLabel;
class QPushButton;

namespace tarvo::app {

class CFanControlPanel;
class CHistoryPlot;
struct FanControlLines;

// Where a window of `frameSize` opens beside `mainFrame` within `available` (the screen's work
// area), frames included: on the right, else on the left; where neither side has room for it,
// narrower (down to `minimumWidth`) on the side with more room; failing that, `minimumWidth`
// wide against the screen's edge on that side, wholly on the screen as far as it fits. Its top is
// level with the main window's, moved up as far as the screen's bottom needs.
QRect PlaceBeside(const QRect& mainFrame, const QSize& frameSize, int minimumWidth,
                  const QRect& available);

// The hardware monitor over the last ten minutes: the seven readings as plots one above the
// other on one time axis, and a button that saves the history as CSV. Not modal; it closes when
// the main window ends its run.
class CHistoryWnd : public QDialog {
    Q_OBJECT

public:
    // `history` belongs to the main window, which outlives this window and feeds it.
    CHistoryWnd(const settings::ReadoutHistory& history, QWidget* mainWindow);

    // Shows the window: the first time beside the main window (narrower, with each reading's
    // statistics under its name, where the natural width has no room), later where the user
    // left it; an open window comes to the front where it is.
    void Open();

    // Redraws after a tick has added a sample; a hidden window waits for Open().
    void Refresh();

    // Writes the history to `path` as CSV; a failure is shown to the user and gives the reason.
    std::optional<QString> SaveCsv(const QString& path);

    // Fan control's state under the fan's plot (the board service's); nullopt: none to show,
    // without the service or once it went away.
    void SetFanControl(const std::optional<FanControlLines>& lines);

    CHistoryPlot* plot(std::size_t reading) const { return plots_.at(reading); }
    CFanControlPanel* fanControl() const { return fanControl_; }
    QPushButton* saveButton() const { return saveButton_; }
    // "Port access is lost: ..." once the history ends in a gap; hidden otherwise.
    QLabel* accessNote() const { return accessNote_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void PlaceBesideMainWindow(const QWidget& main);
    // The height the window takes where `room` pixels are free: its natural height where they
    // suffice, else lower plots, but never lower than its texts need.
    int FittingHeight(int room) const;
    // Once the window manager has framed the window: moved, else lowered, so that its own frame
    // stays on the screen where the main window's, which stood in for it, would have.
    void KeepFrameOnScreen();
    void SetStatsBelow(bool below);
    // Fan control's lines ask for no more room than leaves the window's lowest height within
    // `room` pixels.
    void FitFanControl(int room);
    void OnSaveCsv();
    void UpdateAccessNote();

    const settings::ReadoutHistory& history_;
    std::array<CHistoryPlot*, settings::kReadingCount> plots_{};
    CHistoryPlot* fanPlot_ = nullptr;
    CFanControlPanel* fanControl_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QLabel* accessNote_ = nullptr;
    // Where the user left the window (without its frame) when it was last hidden; none before
    // the first opening.
    std::optional<QRect> lastGeometry_;
    // Placed beside the main window and not yet framed: KeepFrameOnScreen() at the first expose.
    bool fitFramePending_ = false;
};

}  // namespace tarvo::app
