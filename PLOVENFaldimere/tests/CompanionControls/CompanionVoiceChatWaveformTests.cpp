/*
 * Checks the bars that CompanionVoiceChatWaveform lays out in a rectangle against worked numbers,
 * and that an unusable size yields an empty path.
 */
#include "PLOVENFaldimere/CompanionControls/CompanionVoiceChatWaveform.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <variant>

namespace ploven::companionVoiceChatWaveformTests {
namespace {

// std::get throws on an element of another kind, so this also proves that the path consists of
// rounded rectangles alone.
std::vector<CompanionPathRoundedRect> waveformBarsIn(const QRectF& rect) {
    std::vector<CompanionPathRoundedRect> bars;
    for (const CompanionPathElement& element : CompanionVoiceChatWaveform::path(rect)) {
        bars.push_back(std::get<CompanionPathRoundedRect>(element));
    }
    return bars;
}

}  // namespace

// A bar takes 0.12 of the width and a gap 0.1: for 100 that is 5 x 12 + 4 x 10 = 100, so the bars
// reach both edges. The heights are 0.42, 0.75, 1, 0.67 and 0.42 of the full height, 16.8 for the
// first bar at 40.
TEST(CompanionVoiceChatWaveform, FiveRoundedBarsCentredOnTheMiddleLine) {
    const struct {
        QRectF rect;
        double barWidth;
        double lefts[5];
        double heights[5];
    } cases[] = {
        {QRectF(0, 0, 100, 40), 12, {0, 22, 44, 66, 88}, {16.8, 30, 40, 26.8, 16.8}},
        // The frame on the voice-chat button: bars 3 wide, 2.5 apart.
        {QRectF(0, 0, 25, 24), 3, {0, 5.5, 11, 16.5, 22}, {10.08, 18, 24, 16.08, 10.08}},
        {QRectF(10, 100, 100, 40), 12, {10, 32, 54, 76, 98}, {16.8, 30, 40, 26.8, 16.8}},
    };
    for (const auto& c : cases) {
        const auto bars = waveformBarsIn(c.rect);
        ASSERT_EQ(bars.size(), 5u);
        for (std::size_t index = 0; index < bars.size(); ++index) {
            const CompanionPathRoundedRect& bar = bars[index];
            EXPECT_DOUBLE_EQ(bar.rect.width(), c.barWidth) << index;
            EXPECT_DOUBLE_EQ(bar.cornerRadius, c.barWidth / 2) << index;
            EXPECT_NEAR(bar.rect.left(), c.lefts[index], 1e-9) << index;
            EXPECT_NEAR(bar.rect.height(), c.heights[index], 1e-9) << index;
            EXPECT_NEAR(bar.rect.center().y(), c.rect.center().y(), 1e-9) << index;
        }
    }
}

TEST(CompanionVoiceChatWaveform, NothingIsDrawnWithoutAFinitePositiveSize) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN height compares false with everything, so a check such as height <= 0 alone would let
    // it through; the infinite width passes a check for a positive size too.
    for (const QRectF& rect : {QRectF(0, 0, 0, 24), QRectF(0, 0, 25, 0), QRectF(0, 0, -25, 24), QRectF(0, 0, 25, nan),
                               QRectF(0, 0, infinity, 24)}) {
        EXPECT_TRUE(CompanionVoiceChatWaveform::path(rect).empty()) << rect.width() << "x" << rect.height();
    }
}

}  // namespace ploven::companionVoiceChatWaveformTests
