// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QRect>

namespace tarvo::app {

// Converts dialog-template units to pixels as the classic dialog manager does: the base units
// are the dialog font's average character width and its height; x = units * width / 4,
// y = units * height / 8, each rounded to the nearest pixel.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseWidth, int baseHeight) : baseWidth_(baseWidth), baseHeight_(baseHeight) {}

    int x(int units) const { return MulDiv(units, baseWidth_, 4); }
    int y(int units) const { return MulDiv(units, baseHeight_, 8); }
    QRect rect(int x0, int y0, int cx, int cy) const { return {x(x0), y(y0), x(cx), y(cy)}; }

    int baseWidth() const { return baseWidth_; }
    int baseHeight() const { return baseHeight_; }

    // a * b / c rounded half away from zero, the dialog manager's arithmetic.
    static int MulDiv(int a, int b, int c);

private:
    int baseWidth_;
    int baseHeight_;
};

}  // namespace tarvo::app
