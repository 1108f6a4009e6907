/*
 * Lays out the bars from shares of the rectangle, so that the glyph scales with it and spans its
 * full width.
 */
#include "PLOVENFaldimere/CompanionControls/CompanionVoiceChatWaveform.hpp"

#include <cmath>

namespace ploven {

CompanionPath CompanionVoiceChatWaveform::path(const QRectF& rect) {
    const double width = rect.width();
    const double height = rect.height();
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) return {};
    const double barWidth = barWidthShare * width;
    // Five bars leave four gaps, hence the quarter: at width 100 the bars take 60, each gap is 10,
    // and the bars start at 0, 22, 44, 66 and 88.
    const double gap = (width - static_cast<double>(barHeights.size()) * barWidth) * 0.25;
    CompanionPath bars;
    for (std::size_t index = 0; index < barHeights.size(); ++index) {
        const double barHeight = barHeights[index] * height;
        const QRectF bar(rect.left() + static_cast<double>(index) * (barWidth + gap),
                         rect.center().y() - barHeight / 2, barWidth, barHeight);
        bars.emplace_back(CompanionPathRoundedRect{bar, barWidth / 2});
    }
    return bars;
}

}  // namespace ploven
