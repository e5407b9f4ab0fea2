// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WindowFrame.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace tarvo::app {

namespace {

// Measures the frame around a window. On the xcb platform it asks the X server, in two blocking
// round trips, and scales the answer to the window's own pixels; elsewhere, or when a step yields
// nothing, it subtracts Qt's two rectangles. The caller owns xcb's malloc'ed replies, so smart
// pointers free them on each return path.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The window manager's _NET_FRAME_EXTENTS of an X11 window (left, right, top, bottom, in the
// screen's pixels), or nothing where there is none (no window manager, or one that does not say).
std::optional<QMargins> X11FrameExtents(WId window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return std::nullopt;
    }
    static constexpr char kFrameExtents[] = "_NET_FRAME_EXTENTS";
    // The 1 means only-if-exists: an atom nobody has interned comes back as none instead of being
    // created. The length leaves out the terminating null.
    const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(sizeof kFrameExtents - 1),
                        kFrameExtents),
        nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const Reply<xcb_get_property_reply_t> property(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, static_cast<xcb_window_t>(window),
                                                atom->atom, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr));
    // The request's length counts 32-bit units, the reply's counts bytes: four values make 16. A
    // shorter reply must not reach the reads of v[0] to v[3].
    if (!property || property->type != XCB_ATOM_CARDINAL || property->format != 32 ||
        xcb_get_property_value_length(property.get()) != 4 * 4) {
        return std::nullopt;
    }
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    // The property's order is left, right, top, bottom, but QMargins takes left, top, right,
    // bottom, hence v[2] before v[1].
    return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                    static_cast<int>(v[3]));
}

}  // namespace

QMargins WindowFrameMargins(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    if (handle != nullptr && QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (const std::optional<QMargins> native = X11FrameExtents(window.winId())) {
            // Rounded up: a frame counted a pixel too wide keeps two windows apart, not over
            // each other.
            const qreal ratio = handle->devicePixelRatio();
            // At ratio 2, a 5-pixel border gives 2.5 and becomes 3.
            const auto own = [ratio](int pixels) {
                return static_cast<int>(std::ceil(pixels / ratio));
            };
            return {own(native->left()), own(native->top()), own(native->right()),
                    own(native->bottom())};
        }
    }
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    // QRect's right() is left + width - 1; the -1 cancels in the difference.
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}

}  // namespace tarvo::app
