/*
 * Checks the Companion's sprite sheet layout: which row, frames and timings belong to an
 * animation, how these become rectangles and key times, and which layouts validate() refuses. The
 * tests read the shared bundled() manifest through a const reference and edit copies of it, so a
 * layout broken in one test cannot leak into another. Rectangles are fractions of the sheet, with
 * y counted from the bottom. The last tests cover the animation names and the error sentences.
 */
#include "PLOVENFaldimere/Companion/VeskSpriteManifest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ploven::veskSpriteManifestTests {
namespace {

using A = CompanionAnimation;

// Compares with a tolerance, because fractions such as 10/11 have no exact binary form and their
// last digits depend on the order of the arithmetic.
void expectNear(const SpriteRect& actual, const SpriteRect& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-12);
    EXPECT_NEAR(actual.y, expected.y, 1e-12);
    EXPECT_NEAR(actual.width, expected.width, 1e-12);
    EXPECT_NEAR(actual.height, expected.height, 1e-12);
}

// Turns the throw of validate() into a bool and, on a refusal, also checks the error's kind and
// sentence. An exception of another type is not caught here and fails the calling test.
bool validates(const VeskSpriteManifest& manifest) {
    try {
        manifest.validate();
        return true;
    } catch (const VeskSpriteError& error) {
        EXPECT_EQ(error.kind(), VeskSpriteError::Kind::invalidManifest);
        EXPECT_STREQ(error.what(), "The Companion's animation layout is invalid.");
        return false;
    }
}

}  // namespace

TEST(VeskSpriteManifest, ThePackagedManifestIsValidAndLaidOutInElevenRows) {
    const auto& m = VeskSpriteManifest::bundled();
    EXPECT_TRUE(validates(m));
    EXPECT_EQ(m.width, 1536);
    EXPECT_EQ(m.height, 2288);
    EXPECT_EQ(m.columns * m.cellWidth, m.width);
    EXPECT_EQ(m.rows * m.cellHeight, m.height);
    // The seconds are the sum of the frame durations, for idle 280 + 110 + 110 + 140 + 140 + 320
    // ms = 1.1 s. Rows 9 and 10 are not listed because they hold the look poses.
    const struct {
        A animation;
        std::int64_t row;
        std::size_t frames;
        double seconds;
    } table[] = {{A::idle, 0, 6, 1.1},    {A::runningRight, 1, 8, 1.06}, {A::runningLeft, 2, 8, 1.06},
                 {A::waving, 3, 4, 0.7},  {A::jumping, 4, 5, 0.84},      {A::failed, 5, 8, 1.22},
                 {A::waiting, 6, 6, 1.01}, {A::working, 7, 6, 0.82},     {A::review, 8, 6, 1.03}};
    for (const auto& c : table) {
        EXPECT_EQ(m.sequences.at(c.animation).row, c.row) << rawValue(c.animation);
        EXPECT_EQ(m.frames(c.animation).size(), c.frames) << rawValue(c.animation);
        EXPECT_DOUBLE_EQ(m.duration(c.animation), c.seconds) << rawValue(c.animation);
    }
}

TEST(VeskSpriteManifest, FramesWalkTheAnimationsRowFromTheLeftWithYUpward) {
    const auto& m = VeskSpriteManifest::bundled();
    const auto idle = m.frames(A::idle);
    ASSERT_EQ(idle.size(), 6u);
    // Frame j sits in column j of eight, so x is j / 8. Row 0 is the top row, and its lower edge
    // is at (11 - 1 - 0) / 11 = 10/11; review in row 8 gives 2/11.
    for (std::size_t j = 0; j < idle.size(); ++j) expectNear(idle[j], {0.125 * static_cast<double>(j), 10.0 / 11, 0.125, 1.0 / 11});
    expectNear(m.frames(A::review).front(), {0, 2.0 / 11, 0.125, 1.0 / 11});

    // An animation without a sequence yields empty lists instead of an exception, although
    // validate() refuses such a manifest.
    VeskSpriteManifest missing = m;
    missing.sequences.erase(A::review);
    EXPECT_TRUE(missing.frames(A::review).empty());
    EXPECT_TRUE(missing.keyTimes(A::review).empty());
}

TEST(VeskSpriteManifest, KeyTimesAreRunningSumsOverTheTotal) {
    const auto& m = VeskSpriteManifest::bundled();
    const std::vector<double> waving = m.keyTimes(A::waving);
    // Four frames give five key times, since the list starts at 0 and ends at 1. Waving lasts 700
    // ms: three frames of 140 ms add 0.2 each, the last one of 280 ms adds 0.4.
    const std::vector<double> expectedWaving{0, 0.2, 0.4, 0.6, 1.0};
    ASSERT_EQ(waving.size(), expectedWaving.size());
    for (std::size_t i = 0; i < waving.size(); ++i) EXPECT_DOUBLE_EQ(waving[i], expectedWaving[i]);
    const std::vector<double> idle = m.keyTimes(A::idle);
    const std::vector<double> expectedIdle{0, 280.0 / 1100, 390.0 / 1100, 500.0 / 1100, 640.0 / 1100, 780.0 / 1100, 1};
    ASSERT_EQ(idle.size(), expectedIdle.size());
    for (std::size_t i = 0; i < idle.size(); ++i) EXPECT_DOUBLE_EQ(idle[i], expectedIdle[i]);
}

TEST(VeskSpriteManifest, LookAndListeningPosesNeedThePackagedLayout) {
    const auto& m = VeskSpriteManifest::bundled();
    expectNear(*m.lookFrame(0), {0, 1.0 / 11, 0.125, 1.0 / 11});
    // The sixteen poses fill the two lowest rows, eight to a row. Pose 9 is row 10, column 1,
    // hence x = 0.125 and y = 0.
    expectNear(*m.lookFrame(9), {0.125, 0, 0.125, 1.0 / 11});
    expectNear(*m.lookFrame(15), {0.875, 0, 0.125, 1.0 / 11});
    EXPECT_FALSE(m.lookFrame(-1));
    EXPECT_FALSE(m.lookFrame(16));
    EXPECT_EQ(m.listeningFrame(), m.lookFrame(1));

    // Pose 3 lies in row 9, column 3 and would fit into each of these grids. It is refused all the
    // same: the layout must be exactly 8 by 11, not merely large enough.
    for (const auto& [columns, rows] : {std::pair{7, 11}, {9, 11}, {8, 10}}) {
        VeskSpriteManifest other = m;
        other.columns = columns;
        other.rows = rows;
        EXPECT_FALSE(other.lookFrame(3)) << columns << "x" << rows;
    }
    // With ten rows there is no look pose to use for listening, so the first idle frame takes its
    // place.
    VeskSpriteManifest tenRows = m;
    tenRows.rows = 10;
    EXPECT_EQ(tenRows.listeningFrame(), tenRows.frames(A::idle).front());
}

TEST(VeskSpriteManifest, ValidationRefusesEveryBrokenLayout) {
    // Frame durations may run from 50 to 1000 ms, both ends included. Rows count from 0, so 10 is
    // the last of eleven.
    const struct {
        const char* name;
        std::function<void(VeskSpriteManifest&)> change;
        bool valid;
    } cases[] = {
        {"50 ms passes", [](auto& m) { m.sequences[A::idle].durationsMilliseconds[0] = 50; }, true},
        {"1000 ms passes", [](auto& m) { m.sequences[A::idle].durationsMilliseconds[0] = 1000; }, true},
        {"49 ms", [](auto& m) { m.sequences[A::idle].durationsMilliseconds[0] = 49; }, false},
        {"1001 ms", [](auto& m) { m.sequences[A::waving].durationsMilliseconds[3] = 1001; }, false},
        {"nine frames in eight columns", [](auto& m) { m.sequences[A::failed].durationsMilliseconds.push_back(100); }, false},
        {"no frames", [](auto& m) { m.sequences[A::review].durationsMilliseconds.clear(); }, false},
        {"row 11 of 11", [](auto& m) { m.sequences[A::review].row = 11; }, false},
        {"row -1", [](auto& m) { m.sequences[A::review].row = -1; }, false},
        {"an animation without a sequence", [](auto& m) { m.sequences.erase(A::working); }, false},
        {"width not columns x cell width", [](auto& m) { m.width = 1535; }, false},
        {"4096 x 1025 pixels", [](auto& m) {
             // The grid still adds up, 8 x 512 = 4096 and 5 x 205 = 1025, so neither product rule
             // causes this refusal.
             m.width = 4096; m.columns = 8; m.cellWidth = 512;
             m.height = 1025; m.rows = 5; m.cellHeight = 205;
         }, false},
        {"17 columns", [](auto& m) { m.columns = 17; }, false},
        {"a cell 513 wide", [](auto& m) { m.columns = 3; m.cellWidth = 513; m.width = 1539; }, false},
        {"zero height", [](auto& m) { m.height = 0; }, false},
        {"height not rows x cell height", [](auto& m) { m.cellHeight = 207; }, false},
    };
    for (const auto& c : cases) {
        // A new copy per case keeps the changes from adding up.
        VeskSpriteManifest manifest = VeskSpriteManifest::bundled();
        c.change(manifest);
        EXPECT_EQ(validates(manifest), c.valid) << c.name;
    }
}

TEST(CompanionAnimation, RawValuesAreExactAndOnlyTwoAnimationsLoop) {
    // Names are matched with their case, and an unknown one gives an empty result.
    EXPECT_FALSE(companionAnimation("Idle"));
    EXPECT_EQ(companionAnimation("runningLeft"), A::runningLeft);
    for (A animation : allCompanionAnimations) {
        EXPECT_EQ(companionAnimation(rawValue(animation)), animation);
        EXPECT_EQ(loopsWhileActive(animation), animation == A::waiting || animation == A::working) << rawValue(animation);
    }
}

TEST(VeskSpriteError, EachCaseHasItsSentence) {
    using K = VeskSpriteError::Kind;
    // what() returns a C string, so the characters are compared and not the pointers. The sentence
    // for invalidManifest is checked in validates().
    EXPECT_STREQ(VeskSpriteError(K::missingResource).what(), "The Companion's bundled artwork is missing.");
    EXPECT_STREQ(VeskSpriteError(K::invalidData).what(), "The Companion's bundled artwork could not be read safely.");
    EXPECT_STREQ(VeskSpriteError(K::integrityMismatch).what(),
                 "The Companion's bundled artwork does not match this application build.");
}

}  // namespace ploven::veskSpriteManifestTests
