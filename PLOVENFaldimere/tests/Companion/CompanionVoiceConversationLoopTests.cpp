/*
 * Runs whole spoken turns through CompanionVoiceConversation on an event loop, from preparing and
 * listening through waiting and speaking to resuming. Fixture supplies the callbacks the
 * conversation asks for validity, a snapshot of the session and its request, submission and
 * cancellation. A test changes the fixture's fields and then spins until the conversation has
 * noticed. Time limits use the fixture's own clock, so they pass without real waiting, while short
 * real spins give the loop a chance to react.
 */
#include "PLOVENFaldimere/Companion/CompanionVoiceConversation.hpp"

#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/VoiceInput/CompanionVoiceTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::companionVoiceConversationLoopTests {
namespace {

using Conversation = CompanionVoiceConversation;
using Phase = Conversation::ConversationPhase;
using companionVoiceTesting::ScriptedDriver;
using eventLoopTesting::spinFor;
using eventLoopTesting::spinUntil;

// A conversation over a scripted recogniser and a reader with a scripted speech driver, on a session
// the test writes: `submit` arms the reply as the call controller does and the test then adds the
// answer turn.
struct Fixture {
    // The playback hook tells the conversation which source is about to be read, so it can tell
    // its own reply from a foreign reading. The session takes the context's id because the reply
    // and the snapshot must refer to the same session.
    Fixture() {
        reader->setWillStartPlayback([this](const std::string& source) { voice.prepareForReaderPlayback(source); });
        session.id = context.sessionID;
        voice.setClock([this] { return now; });
    }
    // Fields such as session, valid and now are declared after voice and so are destroyed before
    // it, yet the callbacks and the clock read them. Ending the presentation and spinning briefly
    // lets pending work finish while those fields still exist.
    ~Fixture() {
        voice.endPresentation();
        spinFor(std::chrono::milliseconds(5));
    }

    // The callbacks capture this and build their answers anew on each call, so a test can change
    // valid, session or activeRequest in the middle of a conversation and the next check sees it.
    void start(bool continuousCall) {
        voice.startConversation(
            context, *reader, continuousCall, [this] { return valid; },
            [this] {
                return Conversation::ConversationSnapshot{session, activeRequest, failure, true, requestIsActive};
            },
            [this](const std::string& text, const UUID& id) {
                // Recorded before the early return, so submitted also holds turns for which no
                // reply was armed.
                submitted.push_back(text);
                // The id lets the conversation turn down a submission it no longer expects; in
                // that case no request is started.
                if (!armsReplies || !voice.acceptsConversationSubmission(id)) return;
                activeRequest = UUID::random();
                requestIsActive = true;
                voice.setReplyReader(reader.get());
                // The reply, the conversation's request id and the snapshot's active request all
                // carry the same id. A mismatch counts as a replaced request and ends the
                // conversation. The phase moves to waiting last, once everything it relies on is
                // in place.
                voice.setReply(Conversation::Reply{session.id, *activeRequest, std::nullopt, std::nullopt, false, 0});
                voice.setConversationRequestID(activeRequest);
                voice.setConversationPhase(Phase::waiting);
            },
            [this](const UUID& request) { cancelled.push_back(request); });
    }
    bool listening() { return spinUntil([&] { return voice.conversationPhase() == Phase::listening; }); }
    void say(const std::string& text) { driver->say(CompanionVoiceInputEvent::transcript(text)); }
    // The end of the spoken turn, as the end-of-turn detector would decide it.
    void endTurn() { eventLoopTesting::runToCompletion([&] { return voice.input().finish(); }); }
    // A call whose spoken turn was submitted and never comes back: it stays sending.
    bool sendUnanswered() {
        armsReplies = false;
        start(true);
        if (!listening()) return false;
        say("hello");
        endTurn();
        return spinUntil([&] { return voice.conversationPhase() == Phase::sending; });
    }
    // Needs an armed request, since activeRequest is dereferenced. The turn id stays the same
    // across calls, so a second call replaces the text of the same answer as streaming would. Any
    // state other than streaming also marks the request as over.
    void answer(const std::string& text, PLOVENTurnState state) {
        PLOVENTurn turn;
        turn.id = answerID;
        turn.requestID = *activeRequest;
        turn.role = PLOVENTurnRole::assistant;
        turn.text = text;
        turn.state = state;
        session.turns = {turn};
        if (state != PLOVENTurnState::streaming) requestIsActive = false;
    }

    readerTesting::ReaderFixture readers;
    std::unique_ptr<ReaderService> reader = readers.makeReader();
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    Conversation voice{std::make_unique<CompanionVoiceInput>(driver, Conversation::maximumRecordingDuration,
                                                             CompanionVoiceEndpointPolicy::standard())};
    Conversation::Context context{UUID::random(), CompanionCharacter::ploven, CompanionModelChoice{"m", "r"}, "en-US"};
    PLOVENSession session;
    UUID answerID = UUID::random();
    bool valid = true;
    // Off: a submission that never comes back, so the turn stays sending.
    bool armsReplies = true;
    bool requestIsActive = false;
    std::optional<UUID> activeRequest;
    std::optional<std::string> failure;
    // Starts at the clock's epoch and moves only when a test adds to it.
    std::chrono::steady_clock::time_point now{};
    std::vector<std::string> submitted;
    std::vector<UUID> cancelled;
};

}  // namespace

// One whole turn: listen, submit the words, read the streaming reply, listen again once it is read
// and the request is over.
TEST(CompanionVoiceConversationLoop, ATurnIsHeardSubmittedReadAndTheMicrophoneOpensAgain) {
    Fixture f;
    f.start(true);
    // Starting only schedules the work; the phase moves on once the event loop runs.
    EXPECT_EQ(f.voice.conversationPhase(), Phase::preparing);
    ASSERT_TRUE(f.listening());
    EXPECT_EQ(f.driver->starts, 1);
    f.say("what is the weather");
    EXPECT_EQ(f.voice.conversationInputText(), "what is the weather");
    f.endTurn();
    ASSERT_TRUE(spinUntil([&] { return f.voice.conversationPhase() == Phase::waiting; }));
    EXPECT_EQ(f.submitted, std::vector<std::string>{"what is the weather"});

    f.answer("It is sunny.", PLOVENTurnState::streaming);
    ASSERT_TRUE(spinUntil([&] { return f.voice.conversationPhase() == Phase::speaking; }));
    // The reading has the answer turn's id as its source, which is how the conversation recognises
    // it as its own.
    EXPECT_EQ(f.reader->activity().sourceID(), f.answerID.uuidString());
    EXPECT_TRUE(f.voice.isConversationActive()) << "its own reply does not stop it";
    // The same turn grows from one sentence to two and its request ends, so the loop has more text
    // to hand over before it may resume.
    f.answer("It is sunny. And warm.", PLOVENTurnState::completed);
    // The reader speaks what the loop hands it until the whole answer is read.
    ASSERT_TRUE(spinUntil([&] {
        // The check does work as well: the answer may reach the driver in several pieces, and each
        // poll finishes the one being spoken until none is left.
        if (f.readers.driver->speaking) f.readers.driver->finishLast();
        return f.voice.conversationPhase() == Phase::resuming;
    }));
    EXPECT_FALSE(f.voice.reply());
    // The start count is tested with the phase, so that listening here means a second capture and
    // not the first.
    ASSERT_TRUE(spinUntil([&] { return f.driver->starts == 2 && f.voice.conversationPhase() == Phase::listening; }));
    EXPECT_TRUE(f.cancelled.empty());
}

// A call that hears only blanks listens again without submitting; outside a call the same turn ends
// the conversation with the voice's notice.
TEST(CompanionVoiceConversationLoop, ABlankTurnRestartsACallAndEndsAConversation) {
    {
        Fixture f;
        f.start(true);
        ASSERT_TRUE(f.listening());
        // Spaces and a newline only, so after trimming there is nothing to submit.
        f.say("  \n ");
        f.endTurn();
        ASSERT_TRUE(spinUntil([&] { return f.voice.conversationPhase() == Phase::resuming; }));
        EXPECT_FALSE(f.voice.notice());
        ASSERT_TRUE(spinUntil([&] { return f.driver->starts == 2; }));
        EXPECT_TRUE(f.submitted.empty());
    }
    {
        Fixture f;
        // The flag is the difference that matters: with false, an empty turn ends the conversation
        // instead of opening the microphone again.
        f.start(false);
        ASSERT_TRUE(f.listening());
        f.endTurn();
        ASSERT_TRUE(spinUntil([&] { return !f.voice.isConversationActive(); }));
        EXPECT_EQ(f.voice.notice(), "No speech was recognized.");
        EXPECT_EQ(f.voice.conversationPhase(), Phase::stopped);
    }
}

// What ends a conversation, each with its notice.
TEST(CompanionVoiceConversationLoop, EveryBreakEndsTheConversationWithItsNotice) {
    {
        SCOPED_TRACE("unavailable from the start");
        Fixture f;
        f.valid = false;
        f.start(true);
        EXPECT_EQ(f.voice.conversationPhase(), Phase::preparing) << "until the task first runs";
        ASSERT_TRUE(spinUntil([&] { return !f.voice.isConversationActive(); }));
        EXPECT_EQ(f.voice.notice(), "Conversation is unavailable. The microphone is off.");
        // Validity is checked before the microphone is opened, so the driver is not started even
        // once.
        EXPECT_EQ(f.driver->starts, 0);
    }
    {
        SCOPED_TRACE("the companion changed while listening");
        Fixture f;
        f.start(true);
        ASSERT_TRUE(f.listening());
        // No signal is sent for this change; the conversation finds it by asking the validity
        // callback again while it listens.
        f.valid = false;
        ASSERT_TRUE(spinUntil([&] { return !f.voice.isConversationActive(); }));
        EXPECT_EQ(f.voice.notice(), "Conversation stopped because the companion, model, language or Reader availability changed.");
        EXPECT_EQ(f.voice.input().state(), CompanionVoiceInputState::idle) << "the microphone is off";
    }
    {
        SCOPED_TRACE("still sending after 15 seconds");
        Fixture f;
        ASSERT_TRUE(f.sendUnanswered());
        f.now += std::chrono::seconds(15);
        // The clock has jumped, but the conversation needs real loop time to look at it; without
        // this spin the next check would pass before anything had been compared.
        spinFor(std::chrono::milliseconds(250));
        EXPECT_TRUE(f.voice.isConversationActive()) << "exactly 15 s goes on";
        // The limit must be exceeded, not just reached: 15.000 s continues and 15.001 s ends the
        // call.
        f.now += std::chrono::milliseconds(1);
        ASSERT_TRUE(spinUntil([&] { return !f.voice.isConversationActive(); }));
        EXPECT_EQ(f.voice.notice(), "Your spoken turn could not be processed. The call has ended.");
    }
    {
        SCOPED_TRACE("still sending 15 seconds after a pause while sending ended");
        Fixture f;
        ASSERT_TRUE(f.sendUnanswered());
        // Ten seconds are used up before the pause. With fifteen more after the resume the clock
        // stands at 25 s, so a limit counted from the first send would already have ended the
        // call.
        f.now += std::chrono::seconds(10);
        f.voice.pauseConversation(*f.reader);
        ASSERT_TRUE(f.voice.isConversationPaused());
        spinFor(std::chrono::milliseconds(250));
        f.voice.resumeConversation(*f.reader);
        // Lets the loop take up the resume while the clock still reads 10 s, so the new limit runs
        // from there to 25 s.
        spinFor(std::chrono::milliseconds(250));
        f.now += std::chrono::seconds(15);
        spinFor(std::chrono::milliseconds(250));
        EXPECT_TRUE(f.voice.isConversationActive()) << "the limit starts again at the resume";
        f.now += std::chrono::milliseconds(1);
        ASSERT_TRUE(spinUntil([&] { return !f.voice.isConversationActive(); }));
        EXPECT_EQ(f.voice.notice(), "Your spoken turn could not be processed. The call has ended.");
    }
    {
        SCOPED_TRACE("another request replaced the conversation's");
        Fixture f;
        f.start(true);
        ASSERT_TRUE(f.listening());
        f.say("hello");
        f.endTurn();
        ASSERT_TRUE(spinUntil([&] { return f.voice.conversationPhase() == Phase::waiting; }));
        // Saved before it is overwritten, because the cancellation must name the conversation's
        // own request and not the one that replaced it.
        const UUID own = *f.activeRequest;
        f.activeRequest = UUID::random();
        ASSERT_TRUE(spinUntil([&] { return !f.voice.isConversationActive(); }));
        EXPECT_EQ(f.voice.notice(), "Another request replaced the conversation. The microphone is off.");
        EXPECT_EQ(f.cancelled, std::vector<UUID>{own}) << "its own request is cancelled";
    }
    {
        SCOPED_TRACE("the answer completed without readable text");
        Fixture f;
        f.start(false);
        ASSERT_TRUE(f.listening());
        f.say("hello");
        f.endTurn();
        ASSERT_TRUE(spinUntil([&] { return f.voice.conversationPhase() == Phase::waiting; }));
        // The text is blank but the turn is completed, so no more can arrive; the same blank in a
        // streaming turn would only mean waiting.
        f.answer(" ", PLOVENTurnState::completed);
        ASSERT_TRUE(spinUntil([&] { return !f.voice.isConversationActive(); }));
        EXPECT_EQ(f.voice.notice(), "The reply contained no readable answer. Conversation stopped.");
    }
    {
        SCOPED_TRACE("another reading while listening");
        Fixture f;
        f.start(true);
        ASSERT_TRUE(f.listening());
        // No spinning is needed before the checks: the playback hook runs inside this call and the
        // conversation stops there, as the source is not its reply.
        f.reader->toggleMessage("another-message", "Something else to read.", false, f.reader->playbackSettings(std::nullopt));
        EXPECT_FALSE(f.voice.isConversationActive());
        EXPECT_EQ(f.voice.notice(), "Conversation stopped for another reading. The microphone is off.");
    }
}

// Sending a turn early finishes the recording at once; pausing holds the words heard and a resume
// listens again from them.
TEST(CompanionVoiceConversationLoop, ATurnCanBeSentEarlyAndAPauseKeepsItsWords) {
    Fixture f;
    f.start(true);
    ASSERT_TRUE(f.listening());
    EXPECT_FALSE(f.voice.canSendSpokenTurn()) << "nothing heard yet";
    f.say("first words");
    EXPECT_TRUE(f.voice.canSendSpokenTurn());

    f.voice.pauseConversation(*f.reader);
    EXPECT_TRUE(f.voice.isConversationPaused());
    EXPECT_EQ(f.voice.input().state(), CompanionVoiceInputState::idle);
    EXPECT_EQ(f.voice.conversationInputText(), "first words");
    spinFor(std::chrono::milliseconds(250));
    EXPECT_TRUE(f.voice.isConversationActive()) << "a pause waits";
    f.voice.resumeConversation(*f.reader);
    // Waits on the input's state because the phase may lag behind it; the phase is awaited
    // separately before the turn is sent.
    ASSERT_TRUE(spinUntil([&] { return f.driver->starts == 2 && f.voice.input().state() == CompanionVoiceInputState::listening; }));
    EXPECT_EQ(f.voice.input().transcript(), "first words") << "the new capture begins with them";
    f.say("and more");
    // The recogniser delivered only the new words; the capture joins them to the kept ones with a
    // space.
    EXPECT_EQ(f.voice.input().transcript(), "first words and more");

    ASSERT_TRUE(spinUntil([&] { return f.voice.conversationPhase() == Phase::listening; }));
    EXPECT_TRUE(f.voice.sendSpokenTurn());
    // Called before the loop runs again, so the first finalization is still pending and the second
    // request is refused.
    EXPECT_FALSE(f.voice.sendSpokenTurn()) << "one finalization at a time";
    ASSERT_TRUE(spinUntil([&] { return f.voice.conversationPhase() == Phase::waiting; }));
    // A single entry shows that the pause submitted nothing by itself and that the joined text
    // went out once.
    EXPECT_EQ(f.submitted, std::vector<std::string>{"first words and more"});
}

}  // namespace ploven::companionVoiceConversationLoopTests
