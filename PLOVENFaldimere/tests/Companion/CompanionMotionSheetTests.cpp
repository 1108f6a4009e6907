/*
 * Checks the layout of the wave and gaze sheets and the timed turn between two of the 64 gaze
 * poses. A turn lists the poses to show, with key times as fractions of its duration and a start
 * time. cellAt reads the pose for a moment from these, and retarget uses the same data to begin a
 * new turn from the pose reached.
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
    // Both sheets have rows 208 pixels high: 3 rows make 624 and 8 rows make 1664.
    EXPECT_EQ(wave.pixelHeight(), 624);
    EXPECT_EQ(gaze.pixelHeight(), 1664);
    EXPECT_EQ(gaze.frame(0), (SpriteRect{0, 0.875, 0.125, 0.125}));
    EXPECT_EQ(wave.frame(0), (SpriteRect{0, 1 - 1.0 / 3, 0.125, 1.0 / 3}));
    // Cells run left to right in rows of 8 from the top, while y counts from the bottom. Cell 23
    // is row 2, column 7, so x = 7/8 and y = 0.
    EXPECT_EQ(wave.frame(23), (SpriteRect{0.875, 0, 0.125, 1.0 / 3}));
    EXPECT_EQ(gaze.frame(20), (SpriteRect{0.5, 1 - 3.0 / 8, 0.125, 0.125}));
    EXPECT_NE(wave, (CompanionMotionSheet{CompanionCharacter::ploven, CompanionPlovenOutfit::giftWrap, Kind::gaze}));
}

// Both ends are included. The loop stops on equality, so whole steps from the first pose must land
// exactly on the last.
std::vector<int> gazeRange(int from, int to, int step) {
    std::vector<int> poses;
    for (int pose = from; pose != to + step; pose += step) poses.push_back(pose);
    return poses;
}

TEST(CompanionGazeTurn, WalksTheShorterWayRound) {
    std::vector<int> wrapping = gazeRange(10, 0, -1);
    for (int pose : {63, 62, 61, 60}) wrapping.push_back(pose);
    std::vector<int> backward = {0};
    for (int pose : gazeRange(63, 33, -1)) backward.push_back(pose);
    // Poses form a ring of 64. From 0 to 33 is 33 steps up but 31 down, so the turn goes through
    // 63; from 10 to 60 it is 14 down against 50 up.
    const struct {
        int from;
        int to;
        std::vector<int> indices;
    } cases[] = {
        {0, 4, {0, 1, 2, 3, 4}},
        // A half turn goes to higher poses.
        {0, 32, gazeRange(0, 32, 1)},
        {0, 33, backward},
        {10, 60, wrapping},
        {2, 62, {2, 1, 0, 63, 62}},
        {63, 1, {63, 0, 1}},
        {5, 5, {5}},
    };
    for (const auto& c : cases) {
        const CompanionGazeTurn turn(c.from, c.to, 0, 0);
        EXPECT_EQ(turn.indices, c.indices) << c.from << " to " << c.to;
        // There is one key time for the start of each pose and a final 1 for the end of the last.
        EXPECT_EQ(turn.keyTimes.size(), c.indices.size() + 1) << c.from << " to " << c.to;
        EXPECT_DOUBLE_EQ(turn.keyTimes.back(), 1.0) << c.from << " to " << c.to;
    }
}

TEST(CompanionGazeTurn, EasesTowardsTheTargetAndHoldsIt) {
    const CompanionGazeTurn turn(0, 4, 10, 0);
    EXPECT_NEAR(turn.duration, 0.085 + 1 / 60.0, 1e-12);
    EXPECT_NEAR(turn.duration, 0.10167, 1e-5);
    // The gaps grow from 0.1120 to 0.4181, so the turn slows down. The target appears at 0.085 /
    // 0.10167 = 0.8361 and is held for the remaining 1/60 s.
    const double expected[] = {0, 0.1120, 0.2449, 0.4180, 0.8361, 1};
    ASSERT_EQ(turn.keyTimes.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_NEAR(turn.keyTimes[i], expected[i], 5e-5) << i;
    EXPECT_DOUBLE_EQ(turn.started, 10);

    // A first step partly done moves the start back by that share of the first step.
    const CompanionGazeTurn underway(0, 4, 10, 0.5);
    // Half of the first step has been done, so the start lies about 0.0057 s before 10.
    EXPECT_NEAR(underway.started, 10 - 0.5 * turn.duration * turn.keyTimes[1], 1e-12);

    // Staying put takes one frame, whatever the first step's progress.
    const CompanionGazeTurn still(5, 5, 3, 0.5);
    EXPECT_EQ(still.indices, std::vector<int>{5});
    EXPECT_EQ(still.keyTimes, (std::vector<double>{0, 1}));
    EXPECT_DOUBLE_EQ(still.duration, 1 / 60.0);
    EXPECT_DOUBLE_EQ(still.started, 3);
}

TEST(CompanionGazeTurn, RetargetingContinuesFromThePoseOnScreen) {
    const CompanionGazeTurn turn(0, 4, 100, 0);
    const CompanionGazeTurn next = turn.retarget(10, 100.03);
    EXPECT_EQ(next.indices, gazeRange(2, 10, 1));
    // 0.03 s is 0.295 of the duration, between the key times 0.2449 and 0.4180. Pose 2 is
    // therefore on show with 29 percent of its step done, and the new turn carries that share
    // over.
    const double stepProgress = (0.03 / turn.duration - turn.keyTimes[2]) / (turn.keyTimes[3] - turn.keyTimes[2]);
    EXPECT_NEAR(stepProgress, 0.29, 0.005);
    EXPECT_NEAR(next.started, 100.03 - stepProgress * next.duration * next.keyTimes[1], 1e-9);
    // No jump back: the new turn shows the pose reached at once.
    EXPECT_EQ(next.cellAt(100.03), 2);

    // Outside the running time no step is under way, so the new turn starts at the given time from
    // the last or the first pose. NaN falls back to the first pose, and its start time is left
    // unchecked.
    const struct {
        const char* name;
        double time;
        int from;
        double started;
    } edges[] = {
        // Finished: the hold before the end is no step under way.
        {"finished", 200, 4, 200},
        {"before the start", 50, 0, 50},
        {"no time", std::nan(""), 0, 0},
    };
    for (const auto& edge : edges) {
        const CompanionGazeTurn after = turn.retarget(8, edge.time);
        EXPECT_EQ(after.indices.front(), edge.from) << edge.name;
        if (!std::isnan(edge.time)) {
            EXPECT_DOUBLE_EQ(after.started, edge.started) << edge.name;
        }
    }
    // Times outside the turn are held at its ends: the target afterwards, the first pose before.
    EXPECT_EQ(turn.cellAt(200), 4);
    EXPECT_EQ(turn.cellAt(0), 0);
}

}  // namespace ploven::companionMotionSheetTests
