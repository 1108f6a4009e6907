/*
 * Checks the state CompanionVoiceConversation holds without running its listening loop: captures,
 * notices, the review mark and the awaited reply are set by hand. observeReply is then given a
 * session and decides whether to keep waiting, start reading or drop the reply. It finds the
 * answer by its request id, and it needs a reader set beforehand to read it. A reader fixture is
 * used only where speech has to be observed.
 */
#include "PLOVENFaldimere/Companion/CompanionVoiceConversation.hpp"

#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ploven::companionVoiceConversationTests {
namespace {

using Conversation = CompanionVoiceConversation;

PLOVENTurn turn(PLOVENTurnRole role, const UUID& requestID, std::string text, PLOVENTurnState state) {
    PLOVENTurn made;
    made.id = UUID::random();
    made.requestID = requestID;
    made.role = role;
    made.text = std::move(text);
    made.state = state;
    return made;
}

// Each capture gets its own random id, while the session id is the caller's, so it can match the
// review set up in the same test.
Conversation::Capture captureFor(const UUID& sessionID) { return {UUID::random(), {sessionID}, "draft", std::nullopt}; }

}  // namespace

TEST(CompanionVoiceConversation, ANewModelIsStopped) {
    Conversation voice;
    EXPECT_EQ(voice.conversationPhase(), Conversation::ConversationPhase::stopped);
    EXPECT_FALSE(voice.isConversationActive());
    EXPECT_FALSE(voice.capture() || voice.reply() || voice.notice());
    EXPECT_EQ(voice.conversationInputText(), "");
    QSignalSpy notices(&voice, &Conversation::noticeChanged);
    QSignalSpy captures(&voice, &Conversation::captureChanged);
    voice.setNotice("Listening");
    voice.setNotice("Listening");
    voice.setCapture(std::nullopt);
    voice.setCapture(std::nullopt);
    // Two identical calls give one signal for the notice, whereas two empty captures give two, so
    // listeners of captureChanged must cope with repeats.
    EXPECT_EQ(notices.count(), 1) << "an equal notice is stored silently";
    EXPECT_EQ(captures.count(), 2) << "every capture assignment notifies";

    const UUID session = UUID::random();
    const Conversation::Context context{session, CompanionCharacter::ploven, CompanionModelChoice{"m", "r1"}, "en-US"};
    Conversation::Context otherRevision = context;
    // Only the nested revision differs, which shows that comparing contexts reaches into the model
    // choice; a new revision of the same model is a different context.
    otherRevision.modelChoice->revision = "r2";
    EXPECT_NE(context, otherRevision);
}

// Ending the presentation, or cancelling a dictation outside a conversation, clears what it held.
TEST(CompanionVoiceConversation, EndingThePresentationClearsCaptureReviewAndReply) {
    Conversation voice;
    const UUID session = UUID::random();
    voice.setCapture(captureFor(session));
    voice.setDictationError("No speech was recognized. Please try again.");
    voice.setNotice("Listening");
    voice.setReviewSessionID(session);
    voice.setReviewCharacter(CompanionCharacter::ploven);
    voice.setReply(Conversation::Reply{session, UUID::random(), std::nullopt, std::nullopt, false, 0});
    EXPECT_TRUE(voice.isVoiceReview(session, CompanionCharacter::ploven));
    // The session and the character must both match; here the character is right and the session
    // is not.
    EXPECT_FALSE(voice.isVoiceReview(UUID::random(), CompanionCharacter::ploven));

    // No conversation is running, so this cancels a plain dictation: the capture and its error go,
    // while the reply survives until the presentation ends.
    voice.cancelCapture();
    EXPECT_FALSE(voice.capture());
    EXPECT_FALSE(voice.dictationError());
    EXPECT_TRUE(voice.reply()) << "a cancelled dictation leaves the reply";

    voice.endPresentation();
    EXPECT_FALSE(voice.notice() || voice.reply() || voice.reviewSessionID() || voice.reviewCharacter());
    EXPECT_FALSE(voice.isVoiceReview(session, CompanionCharacter::ploven));
    // The conversation was already stopped, yet the given notice is still stored.
    voice.stopConversation("Conversation stopped. The microphone is off.");
    EXPECT_EQ(voice.notice(), "Conversation stopped. The microphone is off.");
    EXPECT_EQ(voice.conversationPhase(), Conversation::ConversationPhase::stopped);
}

// The reply waits for its answer and is dropped when it can no longer be read; without a reader it
// is never read.
TEST(CompanionVoiceConversation, AnAwaitedReplyWaitsForItsAnswerOrIsDropped) {
    const UUID sessionID = UUID::random();
    const UUID requestID = UUID::random();
    // Returns an optional so that the table can hold std::nullopt for a missing session beside
    // real ones. Each session shares one id, which the awaited reply also carries.
    const auto sessionWith = [&](std::vector<PLOVENTurn> turns) {
        PLOVENSession session;
        session.id = sessionID;
        session.turns = std::move(turns);
        return std::optional<PLOVENSession>(session);
    };
    PLOVENSession elsewhere = *sessionWith({});
    // The new id is what makes this another session; the awaited reply names sessionID and so has
    // to be dropped.
    elsewhere.id = UUID::random();
    const PLOVENTurn question = turn(PLOVENTurnRole::user, requestID, "Hi", PLOVENTurnState::completed);
    // A missing, blank or foreign answer keeps the reply, because the right one may still come. A
    // hidden companion, reading turned off, a wrong or missing session and a cancelled answer all
    // drop it. The last case is ready to read but no reader is set, so it is dropped too.
    const struct {
        const char* name;
        std::optional<PLOVENSession> session;
        bool isVisible;
        bool readerEnabled;
        bool keepsReply;
    } cases[] = {
        {"the answer is not there yet", sessionWith({question}), true, true, true},
        {"the answer has no text yet", sessionWith({question, turn(PLOVENTurnRole::assistant, requestID, " \n", PLOVENTurnState::streaming)}),
         true, true, true},
        {"another request's answer", sessionWith({turn(PLOVENTurnRole::assistant, UUID::random(), "Hello", PLOVENTurnState::completed)}),
         true, true, true},
        {"the companion is hidden", sessionWith({question}), false, true, false},
        {"reading is off", sessionWith({question}), true, false, false},
        {"the session is gone", std::nullopt, true, true, false},
        {"another session", elsewhere, true, true, false},
        {"the answer was cancelled", sessionWith({turn(PLOVENTurnRole::assistant, requestID, "Hel", PLOVENTurnState::cancelled)}),
         true, true, false},
        {"no reader for a ready answer", sessionWith({turn(PLOVENTurnRole::assistant, requestID, "Hello", PLOVENTurnState::completed)}),
         true, true, false},
    };
    for (const auto& c : cases) {
        Conversation voice;
        // A new conversation for each case, with the reply not started and no source, so no
        // outcome carries over.
        voice.setReply(Conversation::Reply{sessionID, requestID, std::nullopt, std::nullopt, false, 0});
        voice.observeReply(c.session, c.isVisible, c.readerEnabled);
        EXPECT_EQ(voice.reply().has_value(), c.keepsReply) << c.name;
        if (voice.reply()) {
            // A kept reply must also still be unstarted; otherwise a later answer would be taken
            // as already read.
            EXPECT_FALSE(voice.reply()->started) << c.name;
        }
    }
    Conversation idle;
    idle.observeReply(std::nullopt, false, false);
    EXPECT_FALSE(idle.reply()) << "nothing awaited, nothing done";
}

// A ready answer is read once, marked with its source; cancelling stops only the reading of that source.
TEST(CompanionVoiceConversation, AReadyAnswerIsReadOnceAndCancellingStopsOnlyItsReading) {
    readerTesting::ReaderFixture fixture;
    const auto reader = fixture.makeReader();
    const UUID requestID = UUID::random();
    PLOVENSession session;
    session.id = UUID::random();
    session.turns = {turn(PLOVENTurnRole::user, requestID, "Hi", PLOVENTurnState::completed),
                     turn(PLOVENTurnRole::assistant, requestID, "Hello there.", PLOVENTurnState::streaming)};
    const std::string answerSource = session.turns.back().id.uuidString();

    Conversation voice;
    // Must come before observeReply: a ready answer without a reader drops the reply, as the last
    // case of the previous test shows.
    voice.setReplyReader(reader.get());
    voice.setReply(Conversation::Reply{session.id, requestID, std::nullopt, std::nullopt, false, 0});
    voice.observeReply(session, true, true);
    ASSERT_TRUE(voice.reply());
    EXPECT_TRUE(voice.reply()->started);
    EXPECT_EQ(voice.reply()->sourceID, answerSource);
    EXPECT_TRUE(reader->activity().isReading(answerSource));
    ASSERT_EQ(fixture.driver->requests.size(), 1u);
    // The session is unchanged and the reply is marked as started, so the driver's request count
    // stays at one.
    voice.observeReply(session, true, true);
    EXPECT_EQ(fixture.driver->requests.size(), 1u) << "a started reply is not read again";

    voice.cancelAutomaticReply();
    EXPECT_FALSE(voice.reply());
    // Cancelling lets go of the reader as well, which is why it is set again further down.
    EXPECT_FALSE(voice.replyReader());
    EXPECT_TRUE(reader->activity().isIdle());
    EXPECT_EQ(reader->lastPlaybackCompletion()->outcome, ReaderPlaybackCompletion::Outcome::interrupted);

    // Another source's reading is left alone.
    reader->start("settings-reader-preview", "A sample.", true);
    voice.setReplyReader(reader.get());
    // Claims a started reading of the answer while the reader is on the preview. Cancelling
    // compares the two source ids, finds them different and leaves the preview playing.
    Conversation::Reply started{session.id, requestID, std::nullopt, answerSource, true, 0};
    voice.setReply(started);
    voice.cancelAutomaticReply();
    EXPECT_TRUE(reader->activity().isReading("settings-reader-preview"));
    reader->stop(ReaderPlaybackCompletion::Outcome::interrupted);
}

}  // namespace ploven::companionVoiceConversationTests
