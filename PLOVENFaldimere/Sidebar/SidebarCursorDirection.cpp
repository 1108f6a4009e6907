/*
 * Turns a pointer position into a sector and remembers the last one, so that an unchanged sector
 * is not reported again.
 */
#include "PLOVENFaldimere/Sidebar/SidebarCursorDirection.hpp"

#include "PLOVENFaldimere/Companion/CompanionLookDirection.hpp"

#include <cmath>

namespace ploven {

std::optional<int> SidebarCursorDirection::index(SidebarPoint point, SidebarPoint center, bool tannenbaumOutfit) {
    const double dx = point.x - center.x;
    const double dy = point.y - center.y;
    // The radius itself counts as outside: an offset of (6, 8) has length 10 and gets a direction.
    if (!std::isfinite(dx) || !std::isfinite(dy) || std::hypot(dx, dy) < deadZone(tannenbaumOutfit)) return std::nullopt;
    return CompanionLookDirection::bearing(dx, dy, sectorCount);
}

void SidebarCursorTracker::setTannenbaumOutfit(bool tannenbaum) {
    if (tannenbaum != tannenbaum_) lastDirection_.reset();
    tannenbaum_ = tannenbaum;
}

std::optional<std::optional<int>> SidebarCursorTracker::pointerMoved(SidebarPoint point, SidebarPoint center, bool isShown) {
    if (!isShown) return std::nullopt;
    const std::optional<int> direction = SidebarCursorDirection::index(point, center, tannenbaum_);
    if (direction == lastDirection_) return std::nullopt;
    lastDirection_ = direction;
    // Even an empty `direction` fills the outer optional: that reports "no direction", whereas the
    // bare `std::nullopt` above means nothing to report.
    return direction;
}

std::optional<int> SidebarCursorTracker::pointerExited() {
    lastDirection_.reset();
    return std::nullopt;
}

}  // namespace ploven
