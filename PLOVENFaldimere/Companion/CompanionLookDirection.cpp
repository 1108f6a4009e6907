/*
 * Gives the point the character looks from and the sector in which another point lies from there;
 * both functions are stateless.
 */
#include "PLOVENFaldimere/Companion/CompanionLookDirection.hpp"

#include <cmath>

namespace ploven {

QPointF CompanionLookDirection::focus(const QRectF& rectangle, CompanionPlovenOutfit outfit) {
    if (outfit == CompanionPlovenOutfit::tannenbaum) {
        return {rectangle.left() + rectangle.width() * 0.5008207070708334,
                rectangle.top() + rectangle.height() * 0.24198717948701923};
    }
    return rectangle.center();
}

std::optional<int> CompanionLookDirection::bearing(double horizontal, double vertical, int sectorCount) {
    if (!std::isfinite(horizontal) || !std::isfinite(vertical) || (sectorCount != 16 && sectorCount != 64)) {
        return std::nullopt;
    }
    // With the horizontal part first, zero is straight up and angles grow clockwise.
    const double angle = std::atan2(horizontal, vertical);
    const auto k = static_cast<int>(std::round(angle * sectorCount / 6.283185307179586));
    // Angles left of straight up round to a negative k: straight left with 16 sectors gives -4,
    // which wraps to 12.
    return ((sectorCount + k) % sectorCount + sectorCount) % sectorCount;
}

}  // namespace ploven
