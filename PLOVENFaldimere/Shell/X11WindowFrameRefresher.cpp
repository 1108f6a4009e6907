#include "PLOVENFaldimere/Shell/X11WindowFrameRefresher.hpp"

#include <QGuiApplication>
#include <QQuickWindow>

#include <xcb/xcb.h>

namespace ploven {

bool X11WindowFrameRefresher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit marks the window manager's own (synthetic) report.
    if ((event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY) return false;
    const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->handle() || window->winId() != configure->window) continue;
        // A Quick window's update() draws even when its scene has not changed.
        if (auto* quick = qobject_cast<QQuickWindow*>(window)) quick->update();
        break;
    }
    return false;
}

}  // namespace ploven
