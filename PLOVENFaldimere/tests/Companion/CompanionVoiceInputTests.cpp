/*
 * Runs a CompanionVoiceInput against a scripted driver and checks the state, transcript, notice
 * and completion count after each way a run can end. The fixture waits for the start coroutine,
 * after which the test plays the recogniser by sending transcript and audio events through the
 * driver. A run may end by finish, by a detected end of turn, by lasting silence, by the recording
 * limit, by a failure or by cancel. Some of these endings happen inside the event itself, while
 * others need the event loop to turn first, which is why some checks spin and others do not.
 */
#include "PLOVENFaldimere/Companion/CompanionVoiceInput.hpp"

#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/VoiceInput/CompanionVoiceTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::companionVoiceInputTests {
namespace {

using eventLoopTesting::spinUntil;

using companionVoiceTesting::ScriptedDriver;

struct Fixture {
    // Lets the cancelled timers of the voice input end before the test does.
    ~Fixture() {
        input.cancel();
        eventLoopTesting::spinFor(std::chrono::milliseconds(5));
    }

    // Declared before input, whose initialiser uses it. The test keeps its own share so that it
    // can script the driver during a run.
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    CompanionVoiceInput input{driver, CompanionVoiceInput::standardRecordingLimit, CompanionVoiceEndpointPolicy::standard()};

    // With detectEndOfTurn false the run is a dictation that lasts until finish or the limit. The
    // flag continueAfterSilence chooses whether 30 seconds without words fail the run or complete
    // it empty, and initial is text that the new words are added to.
    void start(bool detectEndOfTurn, bool continueAfterSilence = false, std::string initial = {},
               std::function<bool()> validate = [] { return true; }) {
        // The flag lives on this stack frame and the coroutine writes to it by reference, so the
        // method waits for it before returning.
        bool done = false;
        AsyncTask::start([&]() -> QCoro::Task<void> {
            co_await input.start("en-GB", detectEndOfTurn, continueAfterSilence, initial, validate);
            done = true;
        });
        ASSERT_TRUE(spinUntil([&] { return done; }));
    }

    std::optional<std::string> finish() {
        // The outer optional tells whether finish has returned, the inner one is its answer, which
        // may itself be none. If the wait runs out, the expectation below records that and the
        // caller gets none.
        std::optional<std::optional<std::string>> result;
        AsyncTask::start([&]() -> QCoro::Task<void> { result = co_await input.finish(); });
        EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
        return result.value_or(std::nullopt);
    }
};

}  // namespace

TEST(CompanionVoiceInput, ADictationRunListensAndCompletesWithItsTrimmedText) {
    Fixture f;
    f.start(false);
    EXPECT_EQ(f.input.state(), CompanionVoiceInputState::listening);
    EXPECT_EQ(f.input.notice(), "Listening. Stop to review your message.");
    EXPECT_EQ(f.input.selectedLocaleIdentifier(), "en-GB");
    EXPECT_EQ(f.driver->locale, "en-GB");
    // Without end-of-turn detection audio is ignored.
    f.driver->say(CompanionVoiceInputEvent::audioActivity(0, 3));
    f.driver->say(CompanionVoiceInputEvent::transcript("hello"));
    // The driver's final text takes the place of the last partial "hello" and is trimmed before it
    // is stored and returned.
    f.driver->finalText = "hello there  ";
    EXPECT_EQ(f.finish(), "hello there");
    EXPECT_EQ(f.input.transcript(), "hello there");
    EXPECT_EQ(f.input.state(), CompanionVoiceInputState::ready);
    EXPECT_EQ(f.input.notice(), "Review your message, then choose Send.");
    // Counts completed runs. A run that fails at finish leaves it alone, as a later test shows.
    EXPECT_EQ(f.input.completionRevision(), 1);
    // Outside listening, finish answers none and changes nothing.
    EXPECT_EQ(f.finish(), std::nullopt);
    EXPECT_EQ(f.input.completionRevision(), 1);
}

TEST(CompanionVoiceInput, StartIsRefusedWhileBusyOrWhenItsCheckSaysNo) {
    Fixture f;
    // A check that answers false stops the start before the driver is touched, so the state stays
    // idle and not even a cancel is sent.
    f.start(false, false, {}, [] { return false; });
    EXPECT_EQ(f.input.state(), CompanionVoiceInputState::idle);
    EXPECT_EQ(f.driver->cancels, 0);
    f.start(false);
    // The first run is still listening, so this call never reaches the driver's start, although it
    // asks for another mode.
    f.start(true);
    EXPECT_EQ(f.driver->starts, 1);
    EXPECT_EQ(f.driver->cancels, 1);
}

TEST(CompanionVoiceInput, TheTranscriptLimitHoldsForTheInitialTextAndForEveryEvent) {
    Fixture f;
    // The limit applies to the trimmed text: 16,001 characters remain, one too many, and the run
    // fails before the driver starts.
    f.start(true, false, "  " + std::string(16'001, 'a') + " ");
    EXPECT_EQ(f.input.state(), CompanionVoiceInputState::failed);
    EXPECT_EQ(f.input.notice(), "The recording exceeded the 16,000-character transcript limit. Please start a shorter turn.");
    EXPECT_EQ(f.driver->starts, 0);

    // Trimming leaves 15,995 characters, five below the limit. It also shows that a failed input
    // can be started again.
    f.start(true, false, "  " + std::string(15'995, 'a') + "\n");
    ASSERT_EQ(f.input.state(), CompanionVoiceInputState::listening);
    // An empty partial adds no separating space after the initial text.
    f.driver->say(CompanionVoiceInputEvent::transcript(""));
    EXPECT_EQ(f.input.transcript(), std::string(15'995, 'a'));
    // One space joins the two parts, giving 15,995 + 1 + 3 = 15,999 characters, which still fits.
    f.driver->say(CompanionVoiceInputEvent::transcript("bcd"));
    EXPECT_EQ(f.input.transcript(), std::string(15'995, 'a') + " bcd");
    // This would make 15,995 + 1 + 5 = 16,001 characters. The run fails and keeps the last
    // transcript that fitted rather than a shortened new one.
    f.driver->say(CompanionVoiceInputEvent::transcript("bcdef"));
    EXPECT_EQ(f.input.state(), CompanionVoiceInputState::failed);
    EXPECT_EQ(f.input.transcript(), std::string(15'995, 'a') + " bcd");
    EXPECT_EQ(f.input.notice(), "The recording exceeded the 16,000-character transcript limit. Your last partial "
                                "transcript is shown; record a shorter message.");
}

TEST(CompanionVoiceInput, ASpokenTurnEndsByItselfAfterQuietFollowingSpeech) {
    Fixture f;
    f.start(true);
    EXPECT_EQ(f.input.notice(), "Listening. Pause when you have finished speaking.");
    f.driver->say(CompanionVoiceInputEvent::transcript("what time is it"));
    // Sound keeps the quiet at zero; the 1.25 silent seconds that follow are enough to end the
    // turn.
    f.driver->say(CompanionVoiceInputEvent::audioActivity(0.2F, 0.5));
    f.driver->say(CompanionVoiceInputEvent::audioActivity(0, 1.25));
    // The end of turn runs from the event loop rather than inside the audio event, so the state
    // has to be waited for.
    ASSERT_TRUE(spinUntil([&] { return f.input.state() == CompanionVoiceInputState::ready; }));
    EXPECT_EQ(f.input.transcript(), "what time is it");
    EXPECT_EQ(f.input.notice(), "Spoken turn complete.");
    EXPECT_EQ(f.input.completionRevision(), 1);
}

TEST(CompanionVoiceInput, ATranscriptChangeBeforeTheEndOfTurnRunsKeepsTheTurnOpen) {
    Fixture f;
    f.start(true);
    f.driver->say(CompanionVoiceInputEvent::transcript("one"));
    // Two seconds of quiet are enough to decide the end of the turn, but that end only runs later.
    // The new words arrive first, and the pending end must then give way to them.
    f.driver->say(CompanionVoiceInputEvent::audioActivity(0, 2));
    f.driver->say(CompanionVoiceInputEvent::transcript("one two"));
    // Gives the pending end its chance to run; without this the check below would pass too early
    // to prove anything.
    eventLoopTesting::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(f.input.state(), CompanionVoiceInputState::listening);
}

TEST(CompanionVoiceInput, NoSpeechFailsOrEndsEmptyAsTheRunAsked) {
    {
        Fixture f;
        f.start(true, false);
        // Ten measurements of 3 seconds reach the 30-second limit. They are loud, which shows that
        // sound without recognised words does not count as speech. The failure is set within the
        // last event, so no waiting is needed.
        for (int i = 0; i < 10; ++i) f.driver->say(CompanionVoiceInputEvent::audioActivity(0.5F, 3));
        EXPECT_EQ(f.input.state(), CompanionVoiceInputState::failed);
        EXPECT_EQ(f.input.notice(), "No speech was recognized for 30 seconds. Conversation stopped; choose Start "
                                    "Conversation when you are ready.");
    }
    {
        Fixture f;
        // The same 30 seconds now complete the run with an empty transcript, so the caller gets a
        // finished turn instead of a failure.
        f.start(true, true);
        for (int i = 0; i < 10; ++i) f.driver->say(CompanionVoiceInputEvent::audioActivity(0, 3));
        ASSERT_TRUE(spinUntil([&] { return f.input.state() == CompanionVoiceInputState::ready; }));
        EXPECT_EQ(f.input.transcript(), "");
        EXPECT_EQ(f.input.notice(), "No speech was recognized.");
    }
}

TEST(CompanionVoiceInput, DriverFailuresKeepTheTranscriptWhileCancelClearsIt) {
    Fixture f;
    f.driver->startError = "Microphone access is off.";
    f.start(false);
    EXPECT_EQ(f.input.state(), CompanionVoiceInputState::failed);
    EXPECT_EQ(f.input.notice(), "Microphone access is off.");

    // Clearing the start error lets the next run listen, so that the second failure comes from
    // finish instead.
    f.driver->startError.reset();
    f.driver->finishError = "decoder stalled";
    f.start(false);
    f.driver->say(CompanionVoiceInputEvent::transcript("partial"));
    // A failing finish answers none even though words were heard. They stay readable in the
    // transcript, and the completion count does not rise.
    EXPECT_EQ(f.finish(), std::nullopt);
    EXPECT_EQ(f.input.state(), CompanionVoiceInputState::failed);
    EXPECT_EQ(f.input.notice(), "Speech recognition could not continue: decoder stalled");
    EXPECT_EQ(f.input.transcript(), "partial");
    EXPECT_EQ(f.input.completionRevision(), 0);

    // Events of a run that is over change nothing.
    const auto stale = f.driver->handler;
    f.input.cancel();
    stale(CompanionVoiceInputEvent::transcript("late"));
    EXPECT_EQ(f.input.state(), CompanionVoiceInputState::idle);
    EXPECT_EQ(f.input.transcript(), "");
    EXPECT_EQ(f.input.notice(), std::nullopt);
}

TEST(CompanionVoiceInput, TheRecordingLimitEndsTheRunWithItsNotice) {
    for (const bool spokenTurn : {true, false}) {
        auto driver = std::make_shared<ScriptedDriver>();
        // Built without the fixture because the limit is a constructor argument. The notices speak
        // of two minutes even with 10 milliseconds here, as their wording does not follow the
        // value passed in.
        CompanionVoiceInput input(driver, std::chrono::milliseconds(10), CompanionVoiceEndpointPolicy::standard());
        AsyncTask::start([&]() -> QCoro::Task<void> { co_await input.start("en-US", spokenTurn, false, "go on"); });
        // Waits for the notice as well as the state, since the text compared below is only of use
        // once the limit has ended the run.
        ASSERT_TRUE(spinUntil([&] { return input.state() == CompanionVoiceInputState::ready && input.notice() &&
                                           input.notice()->find("two-minute") != std::string::npos; }));
        EXPECT_EQ(input.notice(), spokenTurn ? "Spoken turn ended at the two-minute limit."
                                             : "Recording stopped at the two-minute limit. Review your message before sending.");
        // No words came from the driver, so the initial text alone is kept as the result.
        EXPECT_EQ(input.transcript(), "go on");
    }
}

}  // namespace ploven::companionVoiceInputTests
