/*
 * Checks how a panel's rectangle is judged and then fitted onto one of several screens. A fit
 * first picks the target screen, then brings the size between the minimum and the screen's usable
 * area, and last moves the rectangle inside that area. The usable area is the screen less 12
 * points on each side. The result is optional, so the tests assert that it exists before they read
 * it.
 */
#include "PLOVENFaldimere/Companion/CompanionDesktopGeometry.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ploven::companionDesktopGeometryTests {
namespace {

const QSizeF preferred(300, 400);
const QSizeF minimum(200, 250);
const QRectF mainScreen(0, 0, 1000, 800);
// This screen begins exactly where the main one ends, at x = 1000, so a frame across the border
// loses no area to a gap.
const QRectF rightScreen(1000, 0, 1000, 800);

}  // namespace

// The limits are inclusive: a coordinate of -1,000,000 and a side of 1,000,000 pass, while
// 1,000,001 and 1,000,000.5 do not. Both sides must be above zero, and infinity or NaN fails.
TEST(CompanionDesktopGeometry, JudgesEveryValueOfTheRectangleAsGiven) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        QRectF rectangle;
        bool valid;
    } cases[] = {
        {QRectF(10, 10, 100, 100), true},         {QRectF(-1'000'000, 0, 10, 10), true},
        {QRectF(1'000'001, 0, 10, 10), false},    {QRectF(0, 0, 0, 10), false},
        {QRectF(0, 0, 10, -5), false},            {QRectF(infinity, 0, 10, 10), false},
        {QRectF(0, nan, 10, 10), false},          {QRectF(0, 0, 1'000'000, 1'000'000), true},
        {QRectF(0, 0, 1'000'000.5, 10), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompanionDesktopGeometry::isValid(c.rectangle), c.valid)
            << c.rectangle.x() << "," << c.rectangle.y() << " " << c.rectangle.width() << "x" << c.rectangle.height();
    }
}

TEST(CompanionDesktopGeometry, NoUsableScreenGivesNoFrame) {
    EXPECT_FALSE(CompanionDesktopGeometry::fitting(std::nullopt, {}, preferred, minimum));
    // A side of 24 leaves 24 - 12 - 12 = 0 points, so neither screen has an area to use, however
    // long its other side is.
    EXPECT_FALSE(CompanionDesktopGeometry::fitting(QRectF(0, 0, 10, 10), {QRectF(0, 0, 24, 800), QRectF(0, 0, 800, 24)},
                                                   preferred, minimum));
}

TEST(CompanionDesktopGeometry, WithoutAFrameThePanelSitsInTheBottomRightCornerOfTheFirstUsableScreen) {
    // The first screen is too small to use; the second one is the target.
    const auto fitted = CompanionDesktopGeometry::fitting(std::nullopt, {QRectF(0, 0, 20, 20), rightScreen}, preferred,
                                                          minimum);
    ASSERT_TRUE(fitted);
    // The corner is reckoned from the second screen's own right edge at 2000, which gives x = 1688
    // and y = 388.
    EXPECT_EQ(*fitted, QRectF(2000 - 12 - 300, 800 - 12 - 400, 300, 400));
}

TEST(CompanionDesktopGeometry, AFrameGoesToTheScreenItOverlapsMostAndTiesKeepTheEarlierScreen) {
    // Half on each screen: the earlier one wins, and the frame is moved inside its inset area.
    auto fitted = CompanionDesktopGeometry::fitting(QRectF(900, 100, 200, 300), {mainScreen, rightScreen}, preferred,
                                                    minimum);
    ASSERT_TRUE(fitted);
    // Each screen holds 100 x 300 points of the frame. On the main screen x may be at most 788, so
    // the frame moves left from 900 and keeps its y and size.
    EXPECT_EQ(*fitted, QRectF(1000 - 12 - 200, 100, 200, 300));
    // More of it on the right screen: it stays there, pushed past the margin.
    fitted = CompanionDesktopGeometry::fitting(QRectF(950, 100, 200, 300), {mainScreen, rightScreen}, preferred, minimum);
    ASSERT_TRUE(fitted);
    // Here 50 points of the width lie on the main screen and 150 on the right one, whose area
    // starts at 1000 + 12.
    EXPECT_EQ(*fitted, QRectF(1012, 100, 200, 300));
}

TEST(CompanionDesktopGeometry, AFrameOffEveryScreenKeepsItsSizeAndMovesOntoTheFirstScreen) {
    const auto fitted = CompanionDesktopGeometry::fitting(QRectF(5000, -3000, 250, 300), {mainScreen, rightScreen},
                                                          preferred, minimum);
    ASSERT_TRUE(fitted);
    // Each axis is clamped by itself: x = 5000 falls back to 738, and y = -3000 rises to the top
    // margin.
    EXPECT_EQ(*fitted, QRectF(1000 - 12 - 250, 12, 250, 300));
}

TEST(CompanionDesktopGeometry, SizesStayWithinTheMinimumAndTheAreaWhichWins) {
    // Smaller than the minimum: raised to it.
    auto fitted = CompanionDesktopGeometry::fitting(QRectF(100, 100, 50, 60), {mainScreen}, preferred, minimum);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->size(), minimum);
    // Larger than the area, on a screen smaller than the minimum size: the area wins.
    const QRectF smallScreen(0, 0, 150, 200);
    fitted = CompanionDesktopGeometry::fitting(QRectF(0, 0, 5000, 5000), {smallScreen}, preferred, minimum);
    ASSERT_TRUE(fitted);
    // The area is 150 - 24 = 126 by 200 - 24 = 176, below the minimum of 200 x 250, so raising to
    // the minimum must not have the last word.
    EXPECT_EQ(*fitted, QRectF(12, 12, 126, 176));
}

TEST(CompanionDesktopGeometry, AnInvalidFrameIsPlacedLikeNoFrame) {
    const auto withoutFrame = CompanionDesktopGeometry::fitting(std::nullopt, {mainScreen}, preferred, minimum);
    const auto invalid = CompanionDesktopGeometry::fitting(QRectF(100, 100, 0, 300), {mainScreen}, preferred, minimum);
    // Without this check two empty results would compare equal and the test would pass with no
    // placement at all.
    ASSERT_TRUE(withoutFrame);
    EXPECT_EQ(invalid, withoutFrame);
}

}  // namespace ploven::companionDesktopGeometryTests
