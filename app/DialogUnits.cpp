// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DialogUnits.h"

#include <QFontMetrics>
#include <cstdlib>

namespace tarvo::app {

namespace {
// The sample the dialog manager measures: the average over both alphabets, rounded.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QString::fromLatin1(kAlphabet));
    // The sample has 52 letters, so width / 26 is twice the average, and adding 1 before halving
    // rounds it: 390 pixels give 15, then 8 for an average of 7.5.
    baseWidth_ = (width / 26 + 1) / 2;
    baseHeight_ = metrics.height();
}

int DialogUnits::MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = std::llabs(c) / 2;
    // Rounds the magnitude and restores the sign afterwards, as integer division truncates toward
    // zero: 7 * 6 / 4 gives (42 + 2) / 4 = 11, and -7 gives -11. c must not be zero.
    const long long rounded = (product >= 0) == (c >= 0)
                                  ? (std::llabs(product) + half) / std::llabs(c)
                                  : -((std::llabs(product) + half) / std::llabs(c));
    return static_cast<int>(rounded);
}

}  // namespace tarvo::app
