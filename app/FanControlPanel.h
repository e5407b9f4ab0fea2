// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>

#include "client/ServiceClient.h"

namespace tarvo::app {

// Fan control's state in words, a line each: the state (with the duty while it drives the fan),
// why it is paused or off, and the failsafe in force or the last one, then its reason. Times
// are local, with the date when not of `now`'s day.
struct FanControlLines {
    QStringList lines;
    // The first of the lines of a failsafe in force, which are a warning; -1: none in force.
    qsizetype warningFrom = -1;
};
FanControlLines DescribeFanControl(const client::FanStatus& fan, const QDateTime& now);

// One line that never widens its window: cut with "..." where the window is narrower than the
// text, which stays whole in the tooltip and for a screen reader in the description.
class CElidedLine : public QLabel {
public:
    explicit CElidedLine(QWidget* parent);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();
    QString full_;
};

// Fan control's lines under the fan's plot in the history window. Hidden until Show(): the
// window of a run without the board service has no fan control to show. It asks room for all its
// lines, or for fewer where the window would not fit its screen with the plots at their lowest
// (setMinimumLines); then it shows the state's line and as many more as fit, and the state
// line's tooltip holds them all.
class CFanControlPanel : public QWidget {
public:
    static constexpr int kMaxLines = 4;

    explicit CFanControlPanel(QWidget* parent);
    void Show(const FanControlLines& lines);
    // The state is not known (the service went away): nothing is shown rather than a stale one.
    void Clear();
    // The lines it asks room for at least (at most those in use, at least the state's).
    void setMinimumLines(int lines);
    // Lines after the shown ones are hidden.
    const std::array<CElidedLine*, kMaxLines>& lines() const { return lines_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int LineHeight() const;
    // Each line in its place, shown while it is in use and fits.
    void PlaceLines();

    std::array<CElidedLine*, kMaxLines> lines_{};
    int used_ = 0;
    int minimumLines_ = kMaxLines;
};

}  // namespace tarvo::app
