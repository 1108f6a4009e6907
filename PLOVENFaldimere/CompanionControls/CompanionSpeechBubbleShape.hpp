#pragma once

// The outline of every speech bubble the companion shows above its character, and the height rule of a
// bubble whose text scrolls.

#include "PLOVENFaldimere/CompanionControls/CompanionPath.hpp"

#include <QRectF>

namespace ploven {

// A rounded body with a small tail centred on its bottom edge, pointing down at the character. Hosts
// pad their content by `contentPadding` on every edge and `contentPadding + maximumTailHeight` at the
// bottom, so that the content never reaches the tail.
struct CompanionSpeechBubbleShape {
    static constexpr double maximumTailHeight = 14;
    static constexpr double maximumCornerRadius = 22;
    static constexpr double maximumTailHalfWidth = 13;
    static constexpr double contentPadding = 16;

    // One closed subpath, clockwise from the top edge; each corner is a single quadratic curve whose
    // control point is the body's corner. Any rectangle gives a path, a degenerate one when it is empty.
    static CompanionPath path(const QRectF& rect);

    CompanionSpeechBubbleShape() = delete;
};

// The measured height of a bubble's scrolling content, in points, and the height of the scroll area
// that shows it: the bubble grows with its content from 52 up to 280 points, then the content scrolls.
struct CompanionBubbleHeightKey {
    // Before any measurement.
    static constexpr double defaultValue = 72;
    static constexpr double minimumScrollHeight = 52;
    static constexpr double maximumScrollHeight = 280;

    // Several reports combine into the tallest.
    static double reduce(double value, double next);
    static double scrollHeight(double measuredContentHeight);

    CompanionBubbleHeightKey() = delete;
};

}  // namespace ploven
