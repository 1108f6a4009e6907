#pragma once

// Where the companion looks: the full circle around the character's focus point cut into 16 or 64
// equal sectors, numbered clockwise from straight up, sector 0 centred on straight up.

#include "PLOVENFaldimere/Companion/CompanionPreferences.hpp"

#include <QPointF>
#include <QRectF>

#include <optional>

namespace ploven {

class CompanionLookDirection {
public:
    CompanionLookDirection() = delete;

    // The point the character looks from, in `rectangle`'s coordinates (Qt's, y growing downward):
    // near the top centre for the tree, whose face sits high; the centre for every other outfit.
    static QPointF focus(const QRectF& rectangle, CompanionPlovenOutfit outfit);
    // The sector of an offset from the focus point, `vertical` positive upward; none when an offset
    // is not finite or the count is neither 16 nor 64.
    static std::optional<int> bearing(double horizontal, double vertical, int sectorCount);
};

}  // namespace ploven
