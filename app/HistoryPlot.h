// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>

#include "settings/History.h"

namespace tarvo::app {

// One reading's last ten minutes: its name, unit, current value and min / avg / max above a line
// plot whose value axis adapts to the data. The time axis spans the whole history length, newest
// on the right, one slot per tick, so plots stacked above one another share it.
class CHistoryPlot : public QWidget {
    Q_OBJECT

public:
    CHistoryPlot(const settings::ReadoutHistory& history, std::size_t reading, bool timeLabels,
                 QWidget* parent = nullptr);

    // "CPU Temperature  45 °C": the name and the current value.
    QString headerText() const;
    // "min 41  avg 43.2  max 52 °C"; empty while there is no sample.
    QString statsText() const;
    // The value axis as drawn now.
    settings::PlotAxis axis() const;
    // The framed rectangle the line is drawn in.
    QRect plotArea() const;
    // The part of it the value axis spans, a margin inside the frame.
    QRect valueArea() const;
    // Where sample `i` of the history (0 the oldest kept) is drawn; meaningless for a gap.
    QPointF pointOf(std::size_t i) const;
    // Where the highest or the lowest value of the axis is written.
    QRect valueLabelRect(bool high) const;
    // Where the time label of `minutesAgo` is written (drawn only under the last plot).
    QRect timeLabelRect(int minutesAgo) const;
    // "now", "-2 min", ...
    static QString TimeLabel(int minutesAgo);

    // The statistics on a line of their own under the name, for a window too narrow for both
    // side by side; the plot is a line taller then.
    void setStatsBelow(bool below);
    bool statsBelow() const { return statsBelow_; }
    // The narrowest this plot may be with the statistics beside the name.
    int minimumWidthSideBySide() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointF PointAt(std::size_t i, const QRect& area, const settings::PlotAxis& a) const;
    int labelColumnWidth() const;
    int timeLabelHeight() const;
    int headerHeight() const;
    // The lowest the framed plot may be, and the widget's height around a plot that high.
    int minimumPlotHeight() const;
    int heightFor(int plotHeight) const;
    // The widest name and statistics this reading can show.
    QString widestHeader() const;
    QString widestStats() const;

    const settings::ReadoutHistory& history_;
    std::size_t reading_;
    bool timeLabels_;
    bool statsBelow_ = false;
};

}  // namespace tarvo::app
