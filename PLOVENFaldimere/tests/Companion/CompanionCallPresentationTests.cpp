/*
 * Pins down what a voice call shows for a given state: the status line with its symbol and
 * recording mark, the caption bubble with its speaker, and the notice while the microphone gets
 * ready. The functions are called on the type itself with plain values, so no call, microphone or
 * window has to be set up. The expected texts are exact, so a change of wording in the
 * presentation has to be made here as well.
 */
#include "PLOVENFaldimere/Companion/CompanionCallPresentation.hpp"

#include <gtest/gtest.h>

namespace ploven::companionCallPresentationTests {
namespace {

using Presentation = CompanionCallPresentation;
using Phase = Presentation::Phase;
using Input = CompanionVoiceInputState;

}  // namespace

// The rows fix an order of precedence. Pause wins even while input and phase both say listening.
// The microphone comes next: listening input gives "Listening" although the phase is still
// preparing, and preparing input hides a listening phase. The phase decides in the rows where the
// input is idle.
TEST(CompanionCallPresentation, TheStatusLineFollowsPauseMicrophoneAndPhase) {
    const struct {
        bool paused;
        Input input;
        Phase phase;
        const char* text;
        const char* symbol;
        bool red;
    } cases[] = {
        {true, Input::listening, Phase::listening, "Paused", "pause-fill", false},
        {false, Input::listening, Phase::preparing, "Listening", "mic", true},
        {false, Input::preparing, Phase::listening, "Preparing to listen…", "waveform", false},
        {false, Input::idle, Phase::resuming, "Preparing to listen…", "waveform", false},
        {false, Input::idle, Phase::stopped, "Voice chat ended", "waveform", false},
        {false, Input::finalizing, Phase::finalizing, "Processing your turn…", "waveform", false},
        {false, Input::ready, Phase::sending, "Processing your turn…", "waveform", false},
        {false, Input::idle, Phase::waiting, "Waiting for reply · microphone off", "waveform", false},
        {false, Input::idle, Phase::speaking, "Speaking · microphone off", "waveform", false},
    };
    for (const auto& c : cases) {
        const auto status = Presentation::status(c.paused, c.input, c.phase);
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.symbol, c.symbol) << c.text;
        EXPECT_EQ(status.isRecording, c.red) << c.text;
    }
}

// While the user has the turn the caption is their own words, even if an older answer is at hand;
// while speaking it is the answer.
TEST(CompanionCallPresentation, TheBubbleShowsWhoseTurnItIs) {
    EXPECT_EQ(Presentation::caption(Phase::listening, "what is", std::string("old answer")), "what is");
    EXPECT_EQ(Presentation::captionSpeaker(Phase::sending, "PLOVEN"), "You");
    EXPECT_EQ(Presentation::caption(Phase::speaking, "what is", std::string("It is sunny.")), "It is sunny.");
    EXPECT_EQ(Presentation::captionSpeaker(Phase::speaking, "PLOVEN"), "PLOVEN");
    EXPECT_EQ(Presentation::caption(Phase::waiting, "what is", std::nullopt), "") << "no answer turn yet";
    // Both conditions are needed: the switch must be on and the caption must not be empty.
    EXPECT_FALSE(Presentation::showsTranscript(true, ""));
    EXPECT_EQ(Presentation::caption(Phase::stopped, "what is", std::string("It is sunny.")), "");
    EXPECT_FALSE(Presentation::showsTranscript(false, "It is sunny.")) << "transcript switched off";
    EXPECT_TRUE(Presentation::showsTranscript(true, "It is sunny."));

    EXPECT_EQ(Presentation::preparingNotice(false, Input::preparing, std::string("Preparing the microphone…")),
              "Preparing the microphone…");
    // The message passes through only for an unpaused call whose input is preparing; pausing or
    // listening each suppress it.
    EXPECT_FALSE(Presentation::preparingNotice(true, Input::preparing, std::string("Preparing the microphone…")));
    EXPECT_FALSE(Presentation::preparingNotice(false, Input::listening, std::string("Listening.")));
}

}  // namespace ploven::companionCallPresentationTests
