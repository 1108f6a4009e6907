/*
 * Feeds loudness measurements and transcript updates to a CompanionVoiceEndpointDetector and
 * checks when it goes on listening, ends the turn or reports no speech. Time is only the sum of
 * the durations passed in, so the tests need neither a clock nor an event loop. Without text the
 * total time decides; with text, both the run of quiet and the time since the last text change
 * must be long enough.
 */
#include "PLOVENFaldimere/Companion/CompanionVoiceEndpointDetector.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ploven::companionVoiceEndpointDetectorTests {
namespace {

using Decision = CompanionVoiceEndpointDetector::Decision;

// The durations in the tests are chosen around this policy's limits, so changing the policy moves
// the expected decisions.
CompanionVoiceEndpointDetector standardDetector() {
    return CompanionVoiceEndpointDetector(CompanionVoiceEndpointPolicy::standard());
}

}  // namespace

TEST(CompanionVoiceEndpointDetector, ImplausibleMeasurementsChangeNothing) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        float rms;
        double duration;
    } refused[] = {{0.5F, 0},   {0.5F, -1},  {0.5F, 3.001}, {0.5F, infinity},           {0.5F, nan},
                   {-0.1F, 1}, {float(infinity), 1}, {std::numeric_limits<float>::quiet_NaN(), 1}};
    // One detector serves all the cases, so time wrongly added by one of them would still show in
    // the next.
    CompanionVoiceEndpointDetector detector = standardDetector();
    for (const auto& m : refused) {
        EXPECT_EQ(detector.receive(m.rms, m.duration), Decision::continueListening) << m.rms << " " << m.duration;
        EXPECT_EQ(detector.elapsed(), 0);
        EXPECT_EQ(detector.quiet(), 0);
    }
    // Both values sit on the edge of what is accepted: negative zero is not below zero, and 3
    // seconds is allowed where 3.001 was refused.
    detector.receive(-0.0F, 3);
    EXPECT_EQ(detector.elapsed(), 3);
    EXPECT_EQ(detector.quiet(), 3);
}

TEST(CompanionVoiceEndpointDetector, NothingRecognisedForThirtySecondsIsNoSpeechWhateverTheLevels) {
    CompanionVoiceEndpointDetector detector = standardDetector();
    // Nine measurements of 3 seconds make 27, alternating silence and sound. The next two bring
    // the total to 29.5 and then exactly 30, where the decision changes.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(detector.receive(i % 2 ? 0.5F : 0, 3), Decision::continueListening);
    EXPECT_EQ(detector.receive(0.5F, 2.5), Decision::continueListening);
    EXPECT_EQ(detector.receive(0.5F, 0.5), Decision::noSpeech);
    EXPECT_EQ(detector.receive(0, 0.1), Decision::noSpeech);
}

TEST(CompanionVoiceEndpointDetector, TheTurnEndsAfterQuietFollowingSpeechWithSettledText) {
    CompanionVoiceEndpointDetector detector = standardDetector();
    // Quiet before the first words does not count.
    EXPECT_EQ(detector.receive(0, 2), Decision::continueListening);
    detector.updateTranscript("hello");
    EXPECT_EQ(detector.quiet(), 0);
    EXPECT_EQ(detector.receive(0.01F, 0.5), Decision::continueListening);  // at the threshold: sound
    EXPECT_EQ(detector.quiet(), 0);
    // The text has stood for 1.25 seconds, but the quiet is only 0.75 seconds long and that is too
    // short.
    EXPECT_EQ(detector.receive(0, 0.75), Decision::continueListening);
    // The same text with a trailing space does not restart the settling time.
    detector.updateTranscript("hello ");
    EXPECT_EQ(detector.transcriptChangedAt(), 2);
    // Quiet is now 1.25 seconds and the text, last changed at 2, has stood for 1.75.
    EXPECT_EQ(detector.receive(0, 0.5), Decision::endOfTurn);
    EXPECT_EQ(detector.receive(0, 0.1), Decision::endOfTurn);
    // One loud measurement starts the quiet again.
    EXPECT_EQ(detector.receive(0.2F, 0.1), Decision::continueListening);
    EXPECT_EQ(detector.quiet(), 0);
}

TEST(CompanionVoiceEndpointDetector, NewTextMustSettleBeforeTheTurnEnds) {
    CompanionVoiceEndpointDetector detector = standardDetector();
    detector.updateTranscript("one");
    detector.receive(0, 1.5);
    // The text changes at 1.5 seconds but the quiet keeps counting. At the next measurement quiet
    // is 2 seconds and the text has stood for only 0.5, so the turn stays open; 0.125 more settles
    // it.
    detector.updateTranscript("one two");
    EXPECT_EQ(detector.receive(0, 0.5), Decision::continueListening);
    EXPECT_EQ(detector.receive(0, 0.125), Decision::endOfTurn);
}

TEST(CompanionVoiceEndpointDetector, AnInitialTextNeverGivesNoSpeechAndEmptyTextCountsFromTheStart) {
    CompanionVoiceEndpointDetector detector = standardDetector();
    detector.updateTranscript("paused words");
    EXPECT_EQ(detector.receive(0, 1.2), Decision::endOfTurn);
    // Ten times 3 seconds takes the total past 30, yet the text present rules out no speech.
    for (int i = 0; i < 10; ++i) EXPECT_NE(detector.receive(0.5F, 3), Decision::noSpeech);
    // Blank text counts as none. The limit is measured from the start of listening, not from this
    // moment, so the very next measurement gives no speech.
    detector.updateTranscript("  ");
    EXPECT_EQ(detector.receive(0, 0.1), Decision::noSpeech);
}

}  // namespace ploven::companionVoiceEndpointDetectorTests
