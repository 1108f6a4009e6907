/*
 * Checks how an offset becomes a numbered look direction and from which point of the view the
 * companion looks. Only 16 and 64 sectors are supported, and other counts or offsets that are not
 * finite give no direction.
 */
#include "PLOVENFaldimere/Companion/CompanionLookDirection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace ploven::companionLookDirectionTests {

// Here dy grows upwards, unlike Qt's view coordinates. With 16 sectors each spans 22.5 degrees, so
// (10, 10) at 45 degrees is sector 2, and sector 8 of 64.
TEST(CompanionLookDirection, BearingCountsSectorsClockwiseFromStraightUp) {
    const struct {
        double dx, dy;
        int sixteen, sixtyFour;
    } cases[] = {{0, 5, 0, 0}, {10, 10, 2, 8}, {5, 0, 4, 16}, {0, -5, 8, 32}, {-5, 0, 12, 48}};
    for (const auto& c : cases) {
        EXPECT_EQ(CompanionLookDirection::bearing(c.dx, c.dy, 16), c.sixteen) << c.dx << "," << c.dy;
        EXPECT_EQ(CompanionLookDirection::bearing(c.dx, c.dy, 64), c.sixtyFour) << c.dx << "," << c.dy;
    }
    // Just over half a sector left of straight up is the last sector.
    const double half = std::numbers::pi / 16 * 1.0001;
    // Sectors are centred on their direction, so sector 0 reaches pi/16 to either side; a hair
    // beyond that on the left wraps to 15.
    EXPECT_EQ(CompanionLookDirection::bearing(-std::sin(half), std::cos(half), 16), 15);
    EXPECT_FALSE(CompanionLookDirection::bearing(1, 1, 32));
    EXPECT_FALSE(CompanionLookDirection::bearing(std::numeric_limits<double>::quiet_NaN(), 1, 16));
    EXPECT_FALSE(CompanionLookDirection::bearing(1, std::numeric_limits<double>::infinity(), 64));
}

TEST(CompanionLookDirection, TheTreeLooksFromNearItsTopCentre) {
    const QRectF view(0, 0, 200, 208);
    EXPECT_EQ(CompanionLookDirection::focus(view, CompanionPlovenOutfit::original), QPointF(100, 104));
    EXPECT_EQ(CompanionLookDirection::focus(view, CompanionPlovenOutfit::giftWrap), QPointF(100, 104));
    const QPointF tree = CompanionLookDirection::focus(view, CompanionPlovenOutfit::tannenbaum);
    EXPECT_NEAR(tree.x(), 100.16, 0.005);
    EXPECT_NEAR(tree.y(), 50.33, 0.005);
}

}  // namespace ploven::companionLookDirectionTests
