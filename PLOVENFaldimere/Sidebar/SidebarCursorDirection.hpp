#pragma once

// Where the brand header's companion looks: the pointer's bearing from the artwork's look centre as
// one of 64 sectors (0 straight up, growing clockwise), none inside a small dead zone around the
// centre. The tracker reports a direction only when the sector changes, so pointer movement redraws
// the character only when it has to turn. Coordinates have y growing upwards.

#include <optional>

namespace ploven {

struct SidebarPoint {
    double x = 0;
    double y = 0;
};

struct SidebarCursorDirection {
    static constexpr int sectorCount = 64;

    // The dead zone's radius in points: 4 for the tannenbaum outfit, whose look centre is small, else 10.
    static double deadZone(bool tannenbaumOutfit) { return tannenbaumOutfit ? 4 : 10; }
    // None when an offset is not finite or the pointer lies inside the dead zone.
    static std::optional<int> index(SidebarPoint point, SidebarPoint center, bool tannenbaumOutfit);
};

// The pointer tracker's memory of the last direction it reported.
class SidebarCursorTracker {
public:
    // The outfit in use; a change forgets the last direction, so the next move is always reported.
    void setTannenbaumOutfit(bool tannenbaum);

    // A pointer move (or entry) over the window. Nothing while the window is covered or the header
    // hidden. Answers the new direction (which may be none) when it differs from the last reported
    // one, and nothing when it is the same.
    std::optional<std::optional<int>> pointerMoved(SidebarPoint point, SidebarPoint center, bool isShown);
    // The pointer left the window: always reports no direction.
    std::optional<int> pointerExited();

    const std::optional<int>& lastDirection() const { return lastDirection_; }

private:
    bool tannenbaum_ = false;
    std::optional<int> lastDirection_;
};

}  // namespace ploven
