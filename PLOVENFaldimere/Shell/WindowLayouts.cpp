/*
 * Sizes and places windows within the screen's visible area less a margin. Each layout converts
 * that area to the content size that fits, sets the minimum and then the size, and finally places
 * the resulting frame. The primary window starts from its current size and frame, the others from
 * fixed sizes.
 */
#include "PLOVENFaldimere/Shell/WindowLayouts.hpp"

#include "PLOVENFaldimere/Shell/LayoutWindow.hpp"

#include <algorithm>

namespace ploven {

QRectF usableScreenRect(const QRectF& visibleScreenFrame) {
    return visibleScreenFrame.adjusted(windowScreenInset, windowScreenInset, -windowScreenInset, -windowScreenInset);
}

QRectF clampFrame(const QRectF& frame, const QRectF& usable) {
    // The later bound wins on each axis. In a usable area from (12, 12) to (1588, 988), a 900 x
    // 600 frame at (1400, -50) moves to (688, 12).
    double x = std::max(frame.left(), usable.left());
    x = std::min(x, usable.right() - frame.width());
    double y = std::min(frame.top(), usable.bottom() - frame.height());
    y = std::max(y, usable.top());
    return {x, y, frame.width(), frame.height()};
}

void PrimaryWorkspaceWindowLayout::apply(LayoutWindow& window, const QRectF& visibleScreenFrame) {
    const QRectF usable = usableScreenRect(visibleScreenFrame);
    const QSizeF available = window.contentRectForFrame(usable).size();
    // On a small screen the minimum shrinks to what fits, so the minimum cannot force the window
    // past the usable area.
    const QSizeF minimum(std::min(available.width(), 900.0), std::min(available.height(), 600.0));
    window.setContentMinimumSize(minimum);
    const QSizeF current = window.contentSize();
    // With 1576 x 976 available, a current content size of 700 x 1200 becomes 900 x 976.
    window.setContentSize({std::min(available.width(), std::max(minimum.width(), current.width())),
                           std::min(available.height(), std::max(minimum.height(), current.height()))});
    // The frame is read again here because the new content size has changed it.
    window.setFrame(clampFrame(window.frame(), usable));
}

namespace windowLayouts {
namespace {

// A window shown at its preferred size each time, both sizes held within the screen, centred.
void applyCentred(LayoutWindow& window, const QRectF& visibleScreenFrame, QSizeF minimum, QSizeF preferred) {
    const QRectF usable = usableScreenRect(visibleScreenFrame);
    const QSizeF available = window.contentRectForFrame(usable).size();
    window.setContentMinimumSize({std::min(available.width(), minimum.width()), std::min(available.height(), minimum.height())});
    window.setContentSize({std::min(available.width(), preferred.width()), std::min(available.height(), preferred.height())});
    // Read after resizing, so the centring uses the new size, decorations included. On a 1366 x
    // 768 area, a 980 x 700 frame lands at (193, 34).
    QRectF frame = window.frame();
    frame.moveTopLeft({usable.center().x() - frame.width() / 2, usable.center().y() - frame.height() / 2});
    window.setFrame(frame);
}

}  // namespace
}  // namespace windowLayouts

void SettingsWindowLayout::apply(LayoutWindow& window, const QRectF& visibleScreenFrame) {
    windowLayouts::applyCentred(window, visibleScreenFrame, {820, 560}, {980, 700});
}

void PLOVENSetupWindowLayout::apply(LayoutWindow& window, const QRectF& visibleScreenFrame) {
    // If only 776 x 576 is available, the minimum becomes 776 x 560 and the size 776 x 576.
    windowLayouts::applyCentred(window, visibleScreenFrame, {820, 560}, {1020, 720});
}

}  // namespace ploven
