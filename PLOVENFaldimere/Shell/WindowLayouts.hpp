#pragma once

// Where the primary workspace window, the settings window and the setup assistant sit on a screen:
// inside its visible area inset by 12 points, the primary window keeping the user's size and place,
// the other two always at their default sizes, centred.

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

// The setup assistant: 1020 x 720, at least 820 x 560, both within the screen, centred each time.
struct PLOVENSetupWindowLayout {
    static void apply(LayoutWindow& window, const QRectF& visibleScreenFrame);
};

}  // namespace ploven
