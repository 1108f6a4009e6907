#pragma once

// A vector outline as the companion's controls describe it: straight lines, quadratic corners and
// rounded bars, in the coordinates of the rectangle it was made for (y grows downward). Plain values,
// so that an outline can be checked point by point; CompanionShapeItem draws them.

#include <QPointF>
#include <QRectF>

#include <variant>
#include <vector>

namespace ploven {

struct CompanionPathMove {
    QPointF to;
    friend bool operator==(const CompanionPathMove&, const CompanionPathMove&) = default;
};

struct CompanionPathLine {
    QPointF to;
    friend bool operator==(const CompanionPathLine&, const CompanionPathLine&) = default;
};

struct CompanionPathQuadCurve {
    QPointF to;
    QPointF control;
    friend bool operator==(const CompanionPathQuadCurve&, const CompanionPathQuadCurve&) = default;
};

// A rounded rectangle of its own; `cornerRadius` in both directions.
struct CompanionPathRoundedRect {
    QRectF rect;
    double cornerRadius = 0;
    friend bool operator==(const CompanionPathRoundedRect&, const CompanionPathRoundedRect&) = default;
};

struct CompanionPathClose {
    friend bool operator==(const CompanionPathClose&, const CompanionPathClose&) = default;
};

using CompanionPathElement =
    std::variant<CompanionPathMove, CompanionPathLine, CompanionPathQuadCurve, CompanionPathRoundedRect, CompanionPathClose>;
using CompanionPath = std::vector<CompanionPathElement>;

}  // namespace ploven
