#include "app/HistoryPlot.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>

#include "app/Style.h"

namespace tarvo::app {

namespace {

constexpr int kPlotHeight = 56;      // pixels of the line area
constexpr int kSlotsPerMinute = 60;  // one tick a second
constexpr int kMinutesPerTimeLabel = 2;
constexpr int kGap = 6;  // between the label column, the plot and the texts
constexpr int kLineWidth = 2;

const QColor kGridColour{112, 146, 230};

QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

CHistoryPlot::CHistoryPlot(const settings::ReadoutHistory& history, std::size_t reading,
                           bool timeLabels, QWidget* parent)
    : QWidget(parent), m_history(history), m_reading(reading), m_timeLabels(timeLabels) {
    setObjectName(QStringLiteral("historyPlot%1").arg(reading));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString CHistoryPlot::headerText() const {
    const settings::Reading& info = settings::kReadings.at(m_reading);
    const QString current =
        m_history.empty() ? QStringLiteral("-")
                          : QString::number(m_history.at(m_history.size() - 1).values[m_reading]);
    return QStringLiteral("%1  %2 %3")
        .arg(Text(settings::ItemName(info.item)), current, Text(info.unit));
}

QString CHistoryPlot::statsText() const {
    if (m_history.empty()) {
        return {};
    }
    const settings::Reading& info = settings::kReadings.at(m_reading);
    const settings::ReadingStats s = m_history.Stats(m_reading);
    return QStringLiteral("min %1  avg %2  max %3 %4")
        .arg(s.min)
        .arg(s.average, 0, 'f', info.averageDecimals)
        .arg(s.max)
        .arg(Text(info.unit));
}

settings::PlotAxis CHistoryPlot::axis() const {
    const settings::ReadingStats s = m_history.Stats(m_reading);
    return settings::AxisFor(s.min, s.max, settings::kReadings.at(m_reading).minSpan);
}

int CHistoryPlot::labelColumnWidth() const {
    // Wide enough for every value a reading can take (168750 RPM rounds up to 200000).
    return fontMetrics().horizontalAdvance(QStringLiteral("-000000"));
}

int CHistoryPlot::timeLabelHeight() const {
    return m_timeLabels ? fontMetrics().height() : 0;
}

QRect CHistoryPlot::plotArea() const {
    const int top = fontMetrics().height() + kGap / 2;
    const int left = labelColumnWidth() + kGap;
    return {left, top, std::max(1, width() - left - kGap), kPlotHeight};
}

QPointF CHistoryPlot::pointOf(std::size_t i) const {
    return PointAt(i, plotArea(), axis());
}

QPointF CHistoryPlot::PointAt(std::size_t i, const QRect& area, const settings::PlotAxis& a) const {
    // On pixel rows and columns: the newest sample in the rightmost column, each older one a
    // slot further left; the axis ends on the top and bottom rows.
    const double slot = (area.width() - 1) / static_cast<double>(settings::kHistoryLength - 1);
    const double x = area.right() - static_cast<double>(m_history.size() - 1 - i) * slot;
    const double value = m_history.at(i).values[m_reading];
    const double y = area.bottom() - (value - a.low) * (area.height() - 1) / (a.high - a.low);
    return {x, y};
}

QSize CHistoryPlot::sizeHint() const {
    // One pixel per tick when there is room.
    const int width = labelColumnWidth() + kGap + static_cast<int>(settings::kHistoryLength) + kGap;
    return {std::max(width, minimumSizeHint().width()), minimumSizeHint().height()};
}

QSize CHistoryPlot::minimumSizeHint() const {
    const QFontMetrics fm = fontMetrics();
    // The header must fit with the widest stats this reading can show.
    const settings::Reading& info = settings::kReadings.at(m_reading);
    const QString widestStats =
        QStringLiteral("min 000000  avg 000000.0  max 000000 %1").arg(Text(info.unit));
    const QString widestHeader =
        QStringLiteral("%1  000000 %2").arg(Text(settings::ItemName(info.item)), Text(info.unit));
    const int textWidth = labelColumnWidth() + kGap + fm.horizontalAdvance(widestHeader) +
                          2 * kGap + fm.horizontalAdvance(widestStats) + kGap;
    const int height = fm.height() + kGap / 2 + kPlotHeight + kGap / 2 + timeLabelHeight();
    return {textWidth, height};
}

void CHistoryPlot::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QFontMetrics fm = fontMetrics();
    const QRect area = plotArea();
    const int headerLeft = area.left();

    painter.setPen(kDialogText);
    const QRect header(headerLeft, 0, area.width(), fm.height());
    painter.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, headerText());
    painter.drawText(header, Qt::AlignRight | Qt::AlignVCenter, statsText());

    painter.fillRect(area, kTreeBackground);

    // Grid: a vertical line each minute, a horizontal line each axis step.
    painter.setPen(kGridColour);
    const double slot = (area.width() - 1) / static_cast<double>(settings::kHistoryLength - 1);
    for (std::size_t s = kSlotsPerMinute; s < settings::kHistoryLength; s += kSlotsPerMinute) {
        const int x = area.right() - static_cast<int>(s * slot);
        painter.drawLine(x, area.top(), x, area.bottom());
    }
    const settings::PlotAxis a = axis();
    for (int v = a.low + a.step; v < a.high; v += a.step) {
        const int y =
            area.bottom() -
            static_cast<int>((v - a.low) * static_cast<double>(area.height()) / (a.high - a.low));
        painter.drawLine(area.left(), y, area.right(), y);
    }

    // Value labels at both ends of the axis.
    painter.setPen(kDialogText);
    const int labelWidth = labelColumnWidth();
    painter.drawText(QRect(0, area.top() - fm.height() / 2, labelWidth, fm.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QString::number(a.high));
    painter.drawText(QRect(0, area.bottom() - fm.height() / 2, labelWidth, fm.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QString::number(a.low));

    if (m_timeLabels) {
        const int minutes = static_cast<int>(settings::kHistoryLength) / kSlotsPerMinute;
        for (int m = 0; m <= minutes; m += kMinutesPerTimeLabel) {
            const int x = area.right() - static_cast<int>(m * kSlotsPerMinute * slot);
            const QString label = m == 0 ? QStringLiteral("now") : QStringLiteral("-%1 min").arg(m);
            const int w = fm.horizontalAdvance(label);
            // Centred under its minute, but inside the widget at both ends.
            const int left = std::clamp(x - w / 2, 0, width() - w);
            painter.drawText(QRect(left, area.bottom() + kGap / 2, w, fm.height()), Qt::AlignCenter,
                             label);
        }
    }

    if (m_history.empty()) {
        return;
    }
    QPolygonF line;
    for (std::size_t i = 0; i < m_history.size(); ++i) {
        line << PointAt(i, area, a);
    }
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(kTreeText, kLineWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    if (line.size() == 1) {
        painter.drawPoint(line.front());
    } else {
        painter.drawPolyline(line);
    }
}

}  // namespace tarvo::app
