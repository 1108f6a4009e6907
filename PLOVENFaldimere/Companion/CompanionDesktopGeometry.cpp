/*
 * Places the companion panel on one of the available screens. `fitting` drops unusable screens,
 * picks the one that the saved frame overlaps most, then limits size and position to that screen
 * less a margin. Rectangles are tested with `isValid` first, so NaN, infinite or huge values do
 * not reach the arithmetic.
 */
#include "PLOVENFaldimere/Companion/CompanionDesktopGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace ploven {

namespace {

bool withinBounds(double value) {
    return std::isfinite(value) && std::abs(value) <= CompanionDesktopGeometry::largestCoordinate;
}

// Intersection area of two rectangles with positive sizes; 0 when they do not meet.
double overlapArea(const QRectF& a, const QRectF& b) {
    // Spans of 0 to 100 and 60 to 160 share 40. Apart, the difference is negative, and the test
    // below keeps two negative values from multiplying to a positive area.
    const double width = std::min(a.x() + a.width(), b.x() + b.width()) - std::max(a.x(), b.x());
    const double height = std::min(a.y() + a.height(), b.y() + b.height()) - std::max(a.y(), b.y());
    return width > 0 && height > 0 ? width * height : 0;
}

// Raised to `low`, then lowered to `high`: where they cross, `high` wins.
double clampedPreferringUpper(double value, double low, double high) { return std::min(std::max(value, low), high); }

}  // namespace

bool CompanionDesktopGeometry::isValid(const QRectF& rectangle) {
    return withinBounds(rectangle.x()) && withinBounds(rectangle.y()) && withinBounds(rectangle.width()) &&
           withinBounds(rectangle.height()) && rectangle.width() > 0 && rectangle.height() > 0;
}

// An invalid frame is treated as absent, and the result is empty when no screen is usable. The
// size must be settled before the position, whose limits depend on it.
std::optional<QRectF> CompanionDesktopGeometry::fitting(const std::optional<QRectF>& frame,
                                                        const std::vector<QRectF>& screens, QSizeF preferredSize,
                                                        QSizeF minimumSize) {
    std::vector<QRectF> usable;
    for (const QRectF& screen : screens) {
        if (isValid(screen) && screen.width() > smallestUsableScreenSide && screen.height() > smallestUsableScreenSide) {
            usable.push_back(screen);
        }
    }
    if (usable.empty()) return std::nullopt;
    const std::optional<QRectF> given = frame && isValid(*frame) ? frame : std::nullopt;

    QRectF target = usable.front();
    if (given) {
        double bestArea = 0;
        for (const QRectF& screen : usable) {
            const double area = overlapArea(screen, *given);
            // The strict comparison keeps the earlier screen on a tie and the first usable one
            // when the frame overlaps none, as after its monitor was unplugged.
            if (area > bestArea) {
                bestArea = area;
                target = screen;
            }
        }
    }
    const QRectF area = target.adjusted(screenMargin, screenMargin, -screenMargin, -screenMargin);
    const double areaRight = area.x() + area.width();
    const double areaBottom = area.y() + area.height();

    // The area wins over the minimum: a minimum of 300 in an area 200 wide gives 200.
    const double width = clampedPreferringUpper(given ? given->width() : preferredSize.width(), minimumSize.width(),
                                                area.width());
    const double height = clampedPreferringUpper(given ? given->height() : preferredSize.height(),
                                                 minimumSize.height(), area.height());
    // Without a frame the panel starts in the bottom-right corner of the area.
    const double startX = given ? given->x() : areaRight - width;
    const double startY = given ? given->y() : areaBottom - height;
    // The width is at most the area's, so the limits do not cross. With an area from 10 to 1910
    // and a width of 400, a start at 1900 moves back to 1510.
    const double x = clampedPreferringUpper(startX, area.x(), areaRight - width);
    const double y = clampedPreferringUpper(startY, area.y(), areaBottom - height);
    return QRectF(x, y, width, height);
}

}  // namespace ploven
