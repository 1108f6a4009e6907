#pragma once

// The line work of a theme's decorative backdrop in a drawing area of width w and height h, centred on
// C = (0.58 w, 0.43 h) with the base length L = 0.92 min(w, h). Tech-dark draws orbits (circles), rays
// and corner marks; tech-light concentric octagons and spokes; the standard skin draws nothing.

#include "PLOVENFaldimere/Workspace/PLOVENAppearance.hpp"

#include <QPointF>
#include <QSizeF>

#include <vector>

namespace ploven {

struct PLOVENThemeBackdropGeometry {
    enum class Ink { accent, secondaryAccent };

    struct Circle {
        QPointF centre;
        double diameter = 0;
    };
    // A stroked polyline; `closed` joins its last point to its first.
    struct Polyline {
        std::vector<QPointF> points;
        bool closed = false;
    };
    // Shapes stroked together in one ink at one opacity and line width.
    struct Stroke {
        Ink ink = Ink::accent;
        double opacity = 0;
        double lineWidth = 0;
        std::vector<Circle> circles;
        std::vector<Polyline> polylines;
    };

    static PLOVENThemeBackdropGeometry make(PLOVENInterfaceSkin skin, QSizeF area);

    QPointF centre;
    double baseLength = 0;
    std::vector<Stroke> strokes;
};

}  // namespace ploven
