// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FanControlPanel.h"

#include <QFontMetrics>
#include <algorithm>

#include "app/Style.h"

namespace tarvo::app {

namespace {

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// The service's notes and reasons start in lower case, as parts of its log lines do; here
// each stands as a line of its own.
QString Sentence(const std::string& s) {
    QString text = Text(s);
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

QString When(std::int64_t seconds, const QDateTime& now) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds);
    return at.toString(at.date() == now.date() ? QStringLiteral("HH:mm:ss")
                                               : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

FanControlLines DescribeFanControl(const client::FanStatus& fan, const QDateTime& now) {
    FanControlLines out;
    QString state = QStringLiteral("Fan control: ") + Text(fan.state);
    // The duty the chip holds and whose it is: the curve's while on (a failsafe's in force, with
    // the curve's own beside it), a person's choice or a failsafe's while paused, none while off.
    if (fan.duty) {
        state += QStringLiteral(", duty %1 of 255").arg(*fan.duty);
        if (fan.state == "on" && fan.target) {
            // The curve's own duty beside it; a failsafe's full duty says whose it is first.
            const QString curve = QStringLiteral("curve %1").arg(*fan.target);
            state += fan.dutyBy == "failsafe"
                         ? QStringLiteral(" (%1; %2)").arg(Text(client::DutyOwnerWords(fan)), curve)
                         : QStringLiteral(" (%1)").arg(curve);
        } else if (fan.state != "on" && !client::DutyOwnerWords(fan).empty()) {
            state += QStringLiteral(" (%1)").arg(Text(client::DutyOwnerWords(fan)));
        }
    }
    out.lines << state;
    if (!fan.note.empty()) {
        out.lines << Sentence(fan.note);
    }
    // The service names a failsafe only while its full duty is on the chip.
    const bool inForce = !fan.failsafe.empty();
    const std::string& name = inForce ? fan.failsafe : fan.lastFailsafe;
    if (!name.empty()) {
        if (inForce) {
            out.warningFrom = out.lines.size();
        }
        QString line = (inForce ? QStringLiteral("Failsafe in force: full duty, ")
                                : QStringLiteral("Last failsafe: ")) +
                       Text(name);
        if (fan.lastFailsafeTime > 0) {
            line += (inForce ? QStringLiteral(", since ") : QStringLiteral(", at ")) +
                    When(fan.lastFailsafeTime, now);
        }
        out.lines << line;
        if (!fan.lastReason.empty()) {
            out.lines << Sentence(fan.lastReason);
        }
    }
    return out;
}

CElidedLine::CElidedLine(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);  // the service's words, never markup
    // Its width is the window's to choose; the text is cut to it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void CElidedLine::setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    setAccessibleDescription(text);
    Elide();
}

QSize CElidedLine::sizeHint() const {
    return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()};
}

QSize CElidedLine::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

void CElidedLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void CElidedLine::Elide() {
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, width());
    if (shown != text()) {
        setText(shown);
    }
}

CFanControlPanel::CFanControlPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fanControl"));
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        lines_[i] = new CElidedLine(this);
        lines_[i]->setObjectName(QStringLiteral("fanControlLine%1").arg(i + 1));
        lines_[i]->hide();
    }
    hide();
}

int CFanControlPanel::LineHeight() const {
    return lines_[0]->minimumSizeHint().height();
}

QSize CFanControlPanel::sizeHint() const {
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), m.top() + m.bottom() + std::max(used_, 1) * LineHeight()};
}

QSize CFanControlPanel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const int lines = std::clamp(std::min(minimumLines_, used_), 1, kMaxLines);
    return {m.left() + m.right(), m.top() + m.bottom() + lines * LineHeight()};
}

void CFanControlPanel::setMinimumLines(int lines) {
    if (lines != minimumLines_) {
        minimumLines_ = lines;
        updateGeometry();
    }
}

void CFanControlPanel::Show(const FanControlLines& lines) {
    used_ = static_cast<int>(std::min<qsizetype>(lines.lines.size(), kMaxLines));
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const auto at = static_cast<qsizetype>(i);
        lines_[i]->setFullText(at < used_ ? lines.lines[at] : QString());
        const bool warning = lines.warningFrom >= 0 && at >= lines.warningFrom;
        lines_[i]->setStyleSheet(warning ? QStringLiteral("color: %1;").arg(kWarningText.name())
                                         : QString());
    }
    PlaceLines();
    updateGeometry();
    show();
}

void CFanControlPanel::Clear() {
    hide();
}

void CFanControlPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceLines();
}

void CFanControlPanel::PlaceLines() {
    const QRect area = contentsRect();
    const int h = LineHeight();
    QStringList all;
    bool allShown = true;
    for (int i = 0; i < kMaxLines; ++i) {
        CElidedLine* line = lines_[static_cast<std::size_t>(i)];
        // The state's line always; the others where they fit whole.
        const bool shown = i < used_ && (i == 0 || (i + 1) * h <= area.height());
        line->setGeometry(area.left(), area.top() + i * h, area.width(), h);
        line->setVisible(shown);
        if (i < used_) {
            all << line->fullText();
            allShown = allShown && shown;
        }
    }
    lines_[0]->setToolTip(allShown ? lines_[0]->fullText() : all.join(QLatin1Char('\n')));
}

}  // namespace tarvo::app
