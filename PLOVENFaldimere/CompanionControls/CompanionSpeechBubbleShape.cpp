/*
 * Builds the speech bubble's outline and limits the height of its scroll area, both computed from
 * the arguments and fixed limits alone. The path gives the bottom of the rectangle to the tail and
 * the rest to the body, then shrinks the corners and the tail's base to fit that body.
 */
#include "PLOVENFaldimere/CompanionControls/CompanionSpeechBubbleShape.hpp"

#include <algorithm>

namespace ploven {

CompanionPath CompanionSpeechBubbleShape::path(const QRectF& rect) {
    // At 200 by 100 the tail is min(25, 14) = 14 high, the body 86 and the radius 22; at 40 by 40
    // they are 10, 30 and 15.
    const double tailHeight = std::min(0.25 * rect.height(), maximumTailHeight);
    const QRectF body(rect.left(), rect.top(), rect.width(), std::max(rect.height() - tailHeight, 0.0));
    const double radius = std::min({maximumCornerRadius, body.width() / 2, body.height() / 2});
    const double straightHalfWidth = body.width() / 2 - radius;
    // Keeps the tail's base on the straight part of the bottom edge: a 40 by 40 bubble has 5 on
    // each side of the middle, so the half width is 5, not 13.
    const double tailHalfWidth = straightHalfWidth >= 0 ? std::min(straightHalfWidth, maximumTailHalfWidth) : 0;
    const double midX = rect.center().x();
    return {
        CompanionPathMove{{body.left() + radius, body.top()}},
        CompanionPathLine{{body.right() - radius, body.top()}},
        CompanionPathQuadCurve{{body.right(), body.top() + radius}, body.topRight()},
        CompanionPathLine{{body.right(), body.bottom() - radius}},
        CompanionPathQuadCurve{{body.right() - radius, body.bottom()}, body.bottomRight()},
        CompanionPathLine{{midX + tailHalfWidth, body.bottom()}},
        CompanionPathLine{{midX, rect.bottom()}},
        CompanionPathLine{{midX - tailHalfWidth, body.bottom()}},
        CompanionPathLine{{body.left() + radius, body.bottom()}},
        CompanionPathQuadCurve{{body.left(), body.bottom() - radius}, body.bottomLeft()},
        CompanionPathLine{{body.left(), body.top() + radius}},
        CompanionPathQuadCurve{{body.left() + radius, body.top()}, body.topLeft()},
        CompanionPathClose{},
    };
}

double CompanionBubbleHeightKey::reduce(double value, double next) {
    return std::max(value, next);
}

double CompanionBubbleHeightKey::scrollHeight(double measuredContentHeight) {
    // A content height of 30 gives 52, 150 stays 150 and 400 gives 280.
    return std::min(std::max(measuredContentHeight, minimumScrollHeight), maximumScrollHeight);
}

}  // namespace ploven
