/*
 * Checks the arithmetic behind the companion's motion: which sheet and cell a pose comes from, and
 * when a turn of the gaze shows each cell. A sheet value turns outfit and kind into a resource
 * name, a pixel height and frame rectangles in fractions of the sheet. A gaze turn walks a ring of
 * 64 cells, and `retarget` starts the next turn from the cell and progress the current one has
 * reached.
 */
#include "PLOVENFaldimere/Companion/CompanionMotionSheet.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ploven::companionMotionSheetTests {

using Kind = CompanionMotionSheet::Kind;

TEST(CompanionMotionSheet, NamesAndCellsFollowTheAtlasOfTheOutfit) {
    const CompanionMotionSheet wave{CompanionCharacter::ploven, CompanionPlovenOutfit::giftWrap, Kind::wave};
    const CompanionMotionSheet gaze{CompanionCharacter::ploven, CompanionPlovenOutfit::tannenbaum, Kind::gaze};
    EXPECT_EQ(wave.resourceName(), "PLOVEN-GiftWrap-Wave");
    EXPECT_EQ(gaze.resourceName(), "PLOVEN-Tannenbaum-Gaze");
    EXPECT_EQ(CompanionMotionSheet({CompanionCharacter::ploven, CompanionPlovenOutfit::original, Kind::gaze}).resourceName(),
              "PLOVEN-Gaze");
    EXPECT_EQ(wave.pixelHeight(), 624);
    EXPECT_EQ(gaze.pixelHeight(), 1664);
    // Eight frames make a row, and y counts from the bottom. Frame 23 is column 7 of row 2, the
    // last of the wave's three rows, so x is 7/8 and y is 0. Frame 20 of the gaze is column 4 of
    // row 2 of eight: x 0.5, y 1 - 3/8.
    EXPECT_EQ(wave.frame(0), (SpriteRect{0, 1 - 1.0 / 3, 0.125, 1.0 / 3}));
    EXPECT_EQ(wave.frame(23), (SpriteRect{0.875, 0, 0.125, 1.0 / 3}));
    EXPECT_EQ(gaze.frame(20), (SpriteRect{0.5, 1 - 3.0 / 8, 0.125, 0.125}));
    EXPECT_NE(wave, (CompanionMotionSheet{CompanionCharacter::ploven, CompanionPlovenOutfit::giftWrap, Kind::gaze}));
}

TEST(CompanionGazeTurn, WalksTheShorterWayWithEasedKeyTimes) {
    const CompanionGazeTurn forward(0, 4, 10, 0);
    EXPECT_EQ(forward.indices, (std::vector<int>{0, 1, 2, 3, 4}));
    // Four steps give m = 0.085, and the last cell is held for another 1/60. Five cells need six
    // key times, the start of each and the closing 1.0. The steps grow longer towards the end:
    // they start at 0, 0.134, 0.293, 0.5 and 1 of m.
    const double m = 4 / 100.0 + 0.045;
    EXPECT_DOUBLE_EQ(forward.duration, m + 1 / 60.0);
    ASSERT_EQ(forward.keyTimes.size(), 6u);
    for (int i = 0; i <= 4; ++i) {
        EXPECT_DOUBLE_EQ(forward.keyTimes[i], m * (1 - std::sqrt(1 - i / 4.0)) / forward.duration) << i;
    }
    EXPECT_DOUBLE_EQ(forward.keyTimes.back(), 1.0);
    EXPECT_DOUBLE_EQ(forward.started, 10);

    // 33 cells forward is longer than 31 back; 32 either way goes forward.
    EXPECT_EQ(CompanionGazeTurn(2, 62, 0, 0).indices, (std::vector<int>{2, 1, 0, 63, 62}));
    EXPECT_EQ(CompanionGazeTurn(0, 32, 0, 0).indices.size(), 33u);
    EXPECT_EQ(CompanionGazeTurn(0, 32, 0, 0).indices[1], 1);
    EXPECT_EQ(CompanionGazeTurn(0, 33, 0, 0).indices[1], 63);

    // A turn to its own cell still lasts 1/60. The fourth argument is the part of the first step
    // already done, so 0.5 sets the start back by half of that time.
    const CompanionGazeTurn still(7, 7, 3, 0.5);
    EXPECT_EQ(still.indices, std::vector<int>{7});
    EXPECT_EQ(still.keyTimes, (std::vector<double>{0, 1}));
    EXPECT_DOUBLE_EQ(still.duration, 1 / 60.0);
    EXPECT_DOUBLE_EQ(still.started, 3 - 0.5 / 60.0);
}

TEST(CompanionGazeTurn, RetargetingContinuesFromThePoseReached) {
    const CompanionGazeTurn turn(0, 8, 0, 0);
    // Halfway through the third step.
    const double third = turn.keyTimes[2] * turn.duration;
    const double fourth = turn.keyTimes[3] * turn.duration;
    const double time = (third + fourth) / 2;
    EXPECT_EQ(turn.cellAt(time), 2);
    // The half step done on cell 2 carries over into the first step of the new turn. From 2 to 60
    // is 6 steps back against 58 forward, so cell 1 comes next.
    const CompanionGazeTurn next = turn.retarget(60, time);
    EXPECT_EQ(next.indices.front(), 2);
    EXPECT_EQ(next.indices.back(), 60);
    EXPECT_EQ(next.indices[1], 1);
    EXPECT_NEAR(next.started, time - 0.5 * next.duration * next.keyTimes[1], 1e-9);
    // The new turn shows the cell reached at once, no jump back to its start.
    EXPECT_EQ(next.cellAt(time), 2);
    EXPECT_EQ(turn.cellAt(100), 8);
    EXPECT_EQ(turn.cellAt(-1), 0);
}

}  // namespace ploven::companionMotionSheetTests
