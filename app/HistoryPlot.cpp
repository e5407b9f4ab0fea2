// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HistoryPlot.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>

#include "app/Style.h"

namespace tarvo::app {

namespace {

constexpr int kPlotHeight = 56;      // pixels of the line area at the window's natural size
constexpr int kSlotsPerMinute = 60;  // one tick a second
constexpr int kMinutesPerTimeLabel = 2;
constexpr int kGap = 6;  // between the label column, the plot and the texts
constexpr int kLineWidth = 2;
// Between the axis ends and the frame, so a line at the lowest or highest value stays clear of
// the frame.
constexpr int kAxisMargin = kLineWidth + 2;

const QColor kGridColour{112, 146, 230};

QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// How far left of the newest tick, which stands on the area's rightmost column, the tick
// `ticksAgo` before it stands: the oldest one the history keeps lands on the leftmost column.
double TicksAgoOffset(const QRect& area, double ticksAgo) {
    const double slot = (area.width() - 1) / static_cast<double>(settings::kHistoryLength - 1);
    return ticksAgo * slot;
}

// How far above the area's bottom row `value` stands: the axis ends on the bottom and top rows.
double RiseOf(double value, const QRect& area, const settings::PlotAxis& a) {
    return (value - a.low) * (area.height() - 1) / (a.high - a.low);
}

// What a screen reader gets of a plot: a chart named by its reading and the latest value, the
// statistics as its description. Read when the reader asks, so the ticks raise no events.
class AccessiblePlot : public QAccessibleWidget {
public:
    explicit AccessiblePlot(CHistoryPlot* plot) : QAccessibleWidget(plot, QAccessible::Chart) {}

    QString text(QAccessible::Text t) const override {
        const auto* plot = static_cast<const CHistoryPlot*>(widget());
        switch (t) {
            case QAccessible::Name:
                return plot->headerText();
            case QAccessible::Description:
                return plot->statsText();
            default:
                return QAccessibleWidget::text(t);
        }
    }
};

QAccessibleInterface* AccessiblePlotFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(CHistoryPlot::staticMetaObject.className()) &&
        object->isWidgetType()) {
        return new AccessiblePlot(static_cast<CHistoryPlot*>(object));
    }
    return nullptr;
}

}  // namespace

CHistoryPlot::CHistoryPlot(const settings::ReadoutHistory& history, std::size_t reading,
                           bool timeLabels, QWidget* parent)
    : QWidget(parent), history_(history), reading_(reading), timeLabels_(timeLabels) {
    setObjectName(QStringLiteral("historyPlot%1").arg(reading));
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(AccessiblePlotFactory);
        return true;
    }();
    static_cast<void>(factoryInstalled);
    // Taller plots when the window grows; the width follows the window anyway.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QString CHistoryPlot::headerText() const {
    const settings::Reading& info = settings::kReadings.at(reading_);
    // No current value while there is none, or once access is lost.
    const bool current = !history_.empty() && !history_.endsInGap();
    const QString value = current
                              ? QString::number(history_.at(history_.size() - 1).values[reading_])
                              : QStringLiteral("-");
    return QStringLiteral("%1  %2 %3")
        .arg(Text(settings::ItemName(info.item)), value, Text(info.unit));
}

QString CHistoryPlot::statsText() const {
    const settings::ReadingStats s = history_.Stats(reading_);
    if (s.count == 0) {
        return {};
    }
    const settings::Reading& info = settings::kReadings.at(reading_);
    return QStringLiteral("min %1  avg %2  max %3 %4")
        .arg(s.min)
        .arg(s.average, 0, 'f', info.averageDecimals)
        .arg(s.max)
        .arg(Text(info.unit));
}

settings::PlotAxis CHistoryPlot::axis() const {
    const settings::ReadingStats s = history_.Stats(reading_);
    return settings::AxisFor(s.min, s.max, settings::kReadings.at(reading_).minSpan);
}

int CHistoryPlot::labelColumnWidth() const {
    // Wide enough for every value a reading can take (168750 RPM rounds up to 200000).
    return fontMetrics().horizontalAdvance(QStringLiteral("-000000"));
}

int CHistoryPlot::timeLabelHeight() const {
    // The row starts below the lowest value label, which stands half a line below the axis end.
    return timeLabels_ ? fontMetrics().height() / 2 + kGap + fontMetrics().height() : 0;
}

int CHistoryPlot::headerHeight() const {
    return fontMetrics().height() * (statsBelow_ ? 2 : 1);
}

void CHistoryPlot::setStatsBelow(bool below) {
    if (below != statsBelow_) {
        statsBelow_ = below;
        updateGeometry();
        update();
    }
}

QRect CHistoryPlot::plotArea() const {
    const int top = headerHeight() + kGap / 2;
    const int left = labelColumnWidth() + kGap;
    const int bottomPart = kGap / 2 + timeLabelHeight();
    return {left, top, std::max(1, width() - left - kGap),
            std::max(minimumPlotHeight(), height() - top - bottomPart)};
}

QRect CHistoryPlot::valueArea() const {
    return plotArea().adjusted(0, kAxisMargin, 0, -kAxisMargin);
}

QRect CHistoryPlot::valueLabelRect(bool high) const {
    const QRect values = valueArea();
    const int h = fontMetrics().height();
    const int y = high ? values.top() : values.bottom();
    return {0, y - h / 2, labelColumnWidth(), h};
}

QRect CHistoryPlot::timeLabelRect(int minutesAgo) const {
    const QRect area = plotArea();
    const QFontMetrics fm = fontMetrics();
    const int x =
        area.right() - static_cast<int>(TicksAgoOffset(area, minutesAgo * kSlotsPerMinute));
    const int w = fm.horizontalAdvance(TimeLabel(minutesAgo));
    // Centred under its minute, but inside the widget at both ends.
    const int left = std::clamp(x - w / 2, 0, std::max(0, width() - w));
    const int top = std::max(area.bottom() + kGap / 2, valueLabelRect(false).bottom() + kGap / 2);
    return {left, top, w, fm.height()};
}

QString CHistoryPlot::TimeLabel(int minutesAgo) {
    return minutesAgo == 0 ? QStringLiteral("now") : QStringLiteral("-%1 min").arg(minutesAgo);
}

QPointF CHistoryPlot::pointOf(std::size_t i) const {
    return PointAt(i, valueArea(), axis());
}

QPointF CHistoryPlot::PointAt(std::size_t i, const QRect& area, const settings::PlotAxis& a) const {
    // On pixel rows and columns: the newest sample in the rightmost column, each older one a
    // slot further left; the axis ends on the top and bottom rows of the value area.
    const double x =
        area.right() - TicksAgoOffset(area, static_cast<double>(history_.size() - 1 - i));
    return {x, area.bottom() - RiseOf(history_.at(i).values[reading_], area, a)};
}

int CHistoryPlot::minimumPlotHeight() const {
    // The highest and the lowest value written beside the plot, one above the other, apart.
    return fontMetrics().height() + kGap / 2 + 2 * kAxisMargin;
}

int CHistoryPlot::heightFor(int plotHeight) const {
    return headerHeight() + kGap / 2 + plotHeight + kGap / 2 + timeLabelHeight();
}

QSize CHistoryPlot::sizeHint() const {
    // One pixel per tick when there is room.
    const int width = labelColumnWidth() + kGap + static_cast<int>(settings::kHistoryLength) + kGap;
    return {std::max(width, minimumSizeHint().width()), heightFor(kPlotHeight)};
}

QString CHistoryPlot::widestStats() const {
    const settings::Reading& info = settings::kReadings.at(reading_);
    return QStringLiteral("min 000000  avg 000000.0  max 000000 %1").arg(Text(info.unit));
}

QString CHistoryPlot::widestHeader() const {
    const settings::Reading& info = settings::kReadings.at(reading_);
    return QStringLiteral("%1  000000 %2")
        .arg(Text(settings::ItemName(info.item)), Text(info.unit));
}

int CHistoryPlot::minimumWidthSideBySide() const {
    // The header must fit with the widest stats this reading can show.
    const QFontMetrics fm = fontMetrics();
    return labelColumnWidth() + kGap + fm.horizontalAdvance(widestHeader()) + 2 * kGap +
           fm.horizontalAdvance(widestStats()) + kGap;
}

QSize CHistoryPlot::minimumSizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int textWidth = statsBelow_ ? labelColumnWidth() + kGap +
                                            std::max(fm.horizontalAdvance(widestHeader()),
                                                     fm.horizontalAdvance(widestStats())) +
                                            kGap
                                      : minimumWidthSideBySide();
    // Lower than its natural height on a screen too low for seven plots of that height.
    return {textWidth, heightFor(minimumPlotHeight())};
}

void CHistoryPlot::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QFontMetrics fm = fontMetrics();
    const QRect area = plotArea();
    const int headerLeft = area.left();

    painter.setPen(kDialogText);
    const QRect header(headerLeft, 0, area.width(), fm.height());
    painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, headerText());
    painter.drawText(statsBelow_ ? header.translated(0, fm.height()) : header,
                     Qt::AlignRight | Qt::AlignVCenter, statsText());

    painter.fillRect(area, kTreeBackground);

    // Grid: a vertical line each minute, a horizontal line each axis step.
    painter.setPen(kGridColour);
    for (std::size_t s = kSlotsPerMinute; s < settings::kHistoryLength; s += kSlotsPerMinute) {
        // Whole pixels, so that a grid line is one sharp column or row.
        const int x = area.right() - static_cast<int>(TicksAgoOffset(area, s));
        painter.drawLine(x, area.top(), x, area.bottom());
    }
    const settings::PlotAxis a = axis();
    const QRect values = valueArea();
    for (int v = a.low + a.step; v < a.high; v += a.step) {
        const int y = values.bottom() - static_cast<int>(RiseOf(v, values, a));
        painter.drawLine(area.left(), y, area.right(), y);
    }

    // Value labels at both ends of the axis.
    painter.setPen(kDialogText);
    painter.drawText(valueLabelRect(true), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(a.high));
    painter.drawText(valueLabelRect(false), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(a.low));

    if (timeLabels_) {
        const int minutes = static_cast<int>(settings::kHistoryLength) / kSlotsPerMinute;
        for (int m = 0; m <= minutes; m += kMinutesPerTimeLabel) {
            painter.drawText(timeLabelRect(m), Qt::AlignCenter, TimeLabel(m));
        }
    }

    // The line, broken where a gap stands: no value is drawn for a tick without access.
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(kTreeText, kLineWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    QPolygonF line;
    const auto drawRun = [&] {
        if (line.size() == 1) {
            painter.drawPoint(line.front());
        } else if (line.size() > 1) {
            painter.drawPolyline(line);
        }
        line.clear();
    };
    for (std::size_t i = 0; i < history_.size(); ++i) {
        if (history_.at(i).gap) {
            drawRun();
        } else {
            line << PointAt(i, values, a);
        }
    }
    drawRun();
}

}  // namespace tarvo::app
