// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>

class QWidget;

namespace tarvo::app {

// The window manager's frame around the shown top-level `window` (borders and caption), in the
// window's own pixels. On X11 it is asked of the window manager at each call: Qt keeps the frame
// it read first, and one read while the window manager was still framing the window (a frame of
// 1x1 pixels, or none yet) stays until the window is next moved or resized. Elsewhere, Qt's.
QMargins WindowFrameMargins(const QWidget& window);

}  // namespace tarvo::app
