// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QPixmap>

namespace tarvo::app {

// Icon 128, the program's picture: the window's big and small icon and the About box's.
QIcon TarvoIcon();
// The picture itself, 55 x 55 pixels.
QPixmap TarvoIconPixmap();

}  // namespace tarvo::app
