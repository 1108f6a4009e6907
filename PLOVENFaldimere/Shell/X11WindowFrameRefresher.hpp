#pragma once

#include <QAbstractNativeEventFilter>

namespace ploven {

// Draws a window again each time the X server or the window manager reports its geometry. Under a
// reparenting window manager the first frames of a new window can land about a title bar off its
// input area, and nothing draws the window again until its contents change; a frame drawn after the
// window manager has placed the window lands right.
class X11WindowFrameRefresher final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
};

}  // namespace ploven
