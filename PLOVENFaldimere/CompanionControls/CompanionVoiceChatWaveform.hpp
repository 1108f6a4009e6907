#pragma once

// The static five-bar glyph of the voice-chat button while no voice chat runs. It takes no levels and
// never animates: the same bars whatever the microphone hears, so reduced motion has nothing to stop.

#include "PLOVENFaldimere/CompanionControls/CompanionPath.hpp"

#include <QRectF>

#include <array>

namespace ploven {

struct CompanionVoiceChatWaveform {
    // Each bar's height as a share of the rectangle's, left to right.
    static constexpr std::array<double, 5> barHeights{0.42, 0.75, 1.0, 0.67, 0.42};
    static constexpr double barWidthShare = 0.12;

    // Five rounded bars, each centred vertically; empty for a rectangle whose width or height is not a
    // finite number above 0.
    static CompanionPath path(const QRectF& rect);

    CompanionVoiceChatWaveform() = delete;
};

}  // namespace ploven
