#pragma once

// The two rules by which the desktop companion's panel frames are judged and placed: whether a
// rectangle is a plausible frame at all, and where a remembered frame (or the default one) goes on
// the screens there are now. Rectangles are in Qt's screen coordinates (points, y growing downward),
// taken as given: a rectangle is never normalised before it is judged.

#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace ploven {

class CompanionDesktopGeometry {
public:
    CompanionDesktopGeometry() = delete;

    static constexpr double largestCoordinate = 1'000'000;
    // A screen is usable only when both its width and height exceed this.
    static constexpr double smallestUsableScreenSide = 24;
    // Kept between a fitted frame and the edges of its screen.
    static constexpr double screenMargin = 12;

    // All four values finite and within ±1,000,000, width and height above 0.
    static bool isValid(const QRectF& rectangle);

    // `frame` on the screen it overlaps most (the first usable screen when none), its size within
    // the minimum and the screen's inset area, moved inside that area. Without a frame: the
    // preferred size in the bottom-right corner of the first usable screen. Absent when no screen
    // is usable. `screens` are the available geometries in the platform's screen order.
    static std::optional<QRectF> fitting(const std::optional<QRectF>& frame, const std::vector<QRectF>& screens,
                                         QSizeF preferredSize, QSizeF minimumSize);
};

}  // namespace ploven
