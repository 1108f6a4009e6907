/*
 * Computes the backdrop's shapes from a skin and a drawing area, without painting anything. make()
 * sets the centre and base length first, because the per-skin helpers derive their shapes from
 * both, and each helper then fills in the strokes. The order of the strokes is the order in which
 * the backdrop paints them.
 */
#include "PLOVENFaldimere/Theme/PLOVENThemeBackdropGeometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace ploven {

namespace {

using Geometry = PLOVENThemeBackdropGeometry;

// A point at `distance` from `centre` at `degrees` from the positive x axis, y pointing down.
QPointF polar(QPointF centre, double distance, double degrees) {
    const double radians = degrees * std::numbers::pi / 180.0;
    return centre + QPointF(distance * std::cos(radians), distance * std::sin(radians));
}

// Eight separate two-point lines, 45 degrees apart, that start at `from` rather than at the centre
// and so leave the middle open.
std::vector<Geometry::Polyline> radialLines(QPointF centre, double from, double to, double firstAngle) {
    std::vector<Geometry::Polyline> lines;
    for (int index = 0; index < 8; ++index) {
        const double angle = firstAngle + 45.0 * index;
        lines.push_back({{polar(centre, from, angle), polar(centre, to, angle)}, false});
    }
    return lines;
}

void addTechDark(Geometry& geometry, QSizeF area) {
    const double length = geometry.baseLength;
    Geometry::Stroke orbits{Geometry::Ink::accent, 0.07, 0.8, {}, {}};
    // These factors give diameters, while the rays below use distances from the centre. The
    // largest orbit therefore has a radius of 0.45 base lengths, and the rays end just outside it
    // at 0.46.
    for (const double factor : {0.28, 0.47, 0.68, 0.9}) {
        orbits.circles.push_back({geometry.centre, factor * length});
    }
    Geometry::Stroke rays{Geometry::Ink::secondaryAccent, 0.045, 0.6, {},
                          radialLines(geometry.centre, 0.16 * length, 0.46 * length, 0)};
    // Each mark: a horizontal run, then a diagonal 18 points right and down.
    Geometry::Stroke marks{Geometry::Ink::accent, 0.055, 0.7, {}, {}};
    constexpr std::array<std::array<double, 3>, 4> starts{{{0.08, 0.2, 0.32}, {0.14, 0.76, 0.24},
                                                           {0.68, 0.13, 0.22}, {0.73, 0.82, 0.18}}};
    // Starts and runs scale with the area but the diagonal does not: in a 1000 by 800 area the
    // first mark goes from (80, 160) to (400, 160) and ends at (418, 178).
    for (const auto& [x, y, run] : starts) {
        const QPointF start(x * area.width(), y * area.height());
        const QPointF corner = start + QPointF(run * area.width(), 0);
        marks.polylines.push_back({{start, corner, corner + QPointF(18, 18)}, false});
    }
    geometry.strokes = {std::move(orbits), std::move(rays), std::move(marks)};
}

void addTechLight(Geometry& geometry) {
    const double length = geometry.baseLength;
    Geometry::Stroke octagons{Geometry::Ink::accent, 0.06, 0.8, {}, {}};
    for (const double factor : {0.07, 0.14, 0.235, 0.34, 0.45}) {
        Geometry::Polyline octagon{{}, true};
        for (int index = 0; index < 8; ++index) {
            // Starting at 22.5 degrees puts the corners on either side of the axes, so each
            // octagon has level top and bottom sides. The spokes below use the same first angle
            // and hence run through the corners, from the innermost octagon (0.07) to the
            // outermost (0.45).
            octagon.points.push_back(polar(geometry.centre, factor * length, 22.5 + 45.0 * index));
        }
        octagons.polylines.push_back(std::move(octagon));
    }
    Geometry::Stroke spokes{Geometry::Ink::secondaryAccent, 0.045, 0.6, {},
                            radialLines(geometry.centre, 0.07 * length, 0.45 * length, 22.5)};
    geometry.strokes = {std::move(octagons), std::move(spokes)};
}

}  // namespace

PLOVENThemeBackdropGeometry PLOVENThemeBackdropGeometry::make(PLOVENInterfaceSkin skin, QSizeF area) {
    Geometry geometry;
    geometry.centre = QPointF(0.58 * area.width(), 0.43 * area.height());
    geometry.baseLength = 0.92 * std::min(area.width(), area.height());
    switch (skin) {
        case PLOVENInterfaceSkin::standard: break;
        case PLOVENInterfaceSkin::techDark: addTechDark(geometry, area); break;
        case PLOVENInterfaceSkin::techLight: addTechLight(geometry); break;
    }
    return geometry;
}

}  // namespace ploven
