#pragma once

// Where the primary workspace window and the settings window sit on a screen: inside its visible
// area inset by 12 points, the primary window keeping the user's size and place, the settings window
// always at its default size, centred.

#include <QRectF>

namespace ploven {

class LayoutWindow;

inline constexpr double windowScreenInset = 12;

// The visible frame inset by the window margin on every side.
QRectF usableScreenRect(const QRectF& visibleScreenFrame);
// Moves `frame` into `usable`; when it is larger, the right and top edges win.
QRectF clampFrame(const QRectF& frame, const QRectF& usable);

struct PrimaryWorkspaceWindowLayout {
    static void apply(LayoutWindow& window, const QRectF& visibleScreenFrame);
};

struct SettingsWindowLayout {
    static void apply(LayoutWindow& window, const QRectF& visibleScreenFrame);
};

}  // namespace ploven
