/*
 * Drives a CompanionVoiceConversation through dictations, with a scripted driver standing in for
 * the recogniser, and checks what text is handed to the composer and what message remains. A
 * dictation starts from a context and a draft, the driver feeds it words or a failure, and a take
 * call then collects the merged text. The take calls and the preview receive the context and draft
 * again and compare them with the captured ones, so a test makes a capture stale simply by passing
 * something else. Merging is also checked by itself, as a plain function of words and draft.
 */
#include "PLOVENFaldimere/Companion/CompanionVoiceConversation.hpp"

#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/VoiceInput/CompanionVoiceTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::companionVoiceDictationTests {
namespace {

using Conversation = CompanionVoiceConversation;
using companionVoiceTesting::ScriptedDriver;
using eventLoopTesting::runToCompletion;

struct Fixture {
    // Runs before the members are destroyed, so work that the event loop still holds after the
    // presentation ends can run while the voice, driver and reader exist.
    ~Fixture() {
        voice.endPresentation();
        eventLoopTesting::spinFor(std::chrono::milliseconds(5));
    }

    // The declaration order matters: readers makes reader, and driver must exist before voice is
    // built from it. Destruction goes the other way round.
    readerTesting::ReaderFixture readers;
    std::unique_ptr<ReaderService> reader = readers.makeReader();
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    Conversation voice{std::make_unique<CompanionVoiceInput>(driver, Conversation::maximumRecordingDuration,
                                                             CompanionVoiceEndpointPolicy::standard())};
    Conversation::Context context{UUID::random(), CompanionCharacter::ploven, CompanionModelChoice{"m", "r"}, "en-US"};

    // Returns once start has finished, whether it succeeded or not, so a test can read the state
    // or the start error straight away.
    void dictate(const std::string& draft) { runToCompletion([&] { return voice.start(context, draft, *reader); }); }
    void hear(const std::string& text) { driver->say(CompanionVoiceInputEvent::transcript(text)); }
    // Finishes the input only. The conversation keeps its capture until takeCompletedDraft
    // collects or discards it.
    void stop() { runToCompletion([&] { return voice.input().finish(); }); }
};

}  // namespace

// The words are trimmed at both ends while the draft keeps its own spaces. A newline goes between
// them only when the draft is not empty and does not already end in whitespace, so "Note" gives
// "Note\nword" but "Note " gives "Note word". Words that trim to nothing add no newline either.
TEST(CompanionVoiceDictation, MergeAppendsTheTrimmedWordsAfterTheDraft) {
    const struct {
        const char* text;
        const char* draft;
        const char* merged;
    } cases[] = {
        {"  word \n", "Note", "Note\nword"},
        {"  word ", "Note ", "Note word"},
        {"word", "Line\n", "Line\nword"},
        {" word ", "", "word"},
        {" \n ", "Note", "Note"},
        {"word", "  padded  ", "  padded  word"},
    };
    for (const auto& c : cases) EXPECT_EQ(Conversation::merge(c.text, c.draft), c.merged) << c.text << "|" << c.draft;
}

// A dictation shows its words in the composer while it runs and hands them over, merged into the
// draft, once the voice input is ready; the draft is then under review.
TEST(CompanionVoiceDictation, ACompletedDictationIsMergedIntoTheDraftForReview) {
    Fixture f;
    f.dictate("Note:");
    ASSERT_EQ(f.voice.input().state(), CompanionVoiceInputState::listening);
    EXPECT_EQ(f.driver->locale, "en-US");
    f.hear("hello there");
    // This is a preview: it merges the words heard so far and leaves the capture running, so it
    // can be asked for repeatedly.
    EXPECT_EQ(f.voice.dictationDraft(f.context, "Note:"), "Note:\nhello there");
    EXPECT_FALSE(f.voice.takeCompletedDraft(f.context, "Note:")) << "still listening";
    EXPECT_TRUE(f.voice.capture()) << "and the capture stays";

    f.stop();
    // A successful take returns the merged text, drops the capture and puts the session under
    // review, all in one call.
    EXPECT_EQ(f.voice.takeCompletedDraft(f.context, "Note:"), "Note:\nhello there");
    EXPECT_FALSE(f.voice.capture());
    EXPECT_TRUE(f.voice.isVoiceReview(f.context.sessionID, CompanionCharacter::ploven));
    EXPECT_FALSE(f.voice.dictationError());
    // The merged text is passed as the draft because that is what the composer now holds. With no
    // capture left, the words cannot be appended twice.
    EXPECT_FALSE(f.voice.takeCompletedDraft(f.context, "Note:\nhello there")) << "taken once";
    f.voice.endPresentation();
    EXPECT_FALSE(f.voice.isVoiceReview(f.context.sessionID, CompanionCharacter::ploven));
}

// What goes wrong under a dictation: the composer edited, the context changed, nothing heard.
TEST(CompanionVoiceDictation, ChangesUnderTheCaptureAndSilenceAreReported) {
    {
        SCOPED_TRACE("the composer was edited");
        Fixture f;
        f.dictate("Note");
        f.hear("words");
        // The capture began on "Note", so for any other draft the preview answers that draft
        // unchanged.
        EXPECT_EQ(f.voice.dictationDraft(f.context, "Note edited"), "Note edited") << "no transcript on another text";
        f.stop();
        // The edit takes effect only here, after the stop: the words are dropped, the message is
        // set and the input goes from ready back to idle.
        EXPECT_FALSE(f.voice.takeCompletedDraft(f.context, "Note edited"));
        EXPECT_EQ(f.voice.notice(), std::string(Conversation::discardedMessage));
        EXPECT_EQ(f.voice.dictationError(), std::string(Conversation::discardedMessage));
        EXPECT_FALSE(f.voice.capture());
        EXPECT_EQ(f.voice.input().state(), CompanionVoiceInputState::idle);
    }
    {
        SCOPED_TRACE("the model changed while dictating");
        Fixture f;
        f.dictate("");
        Conversation::Context other = f.context;
        // Only the second part of the model choice differs. Session, character and locale stay
        // equal, and that one difference still makes it another context.
        other.modelChoice = CompanionModelChoice{"m", "r2"};
        f.voice.validateCapture(f.context);
        EXPECT_TRUE(f.voice.capture()) << "the same context keeps it";
        // Validation ends the capture at once, while the dictation is still running, without
        // waiting for a take.
        f.voice.validateCapture(other);
        EXPECT_FALSE(f.voice.capture());
        EXPECT_EQ(f.voice.dictationError(), std::string(Conversation::contextChangedMessage));
    }
    {
        SCOPED_TRACE("nothing was recognised");
        Fixture f;
        f.dictate("Draft");
        // No words were sent before the stop, so the transcript is empty when the draft is taken.
        f.stop();
        // The answer is none rather than the unchanged "Draft", and no review begins because there
        // is no dictated text to look over.
        EXPECT_FALSE(f.voice.takeCompletedDraft(f.context, "Draft"));
        EXPECT_EQ(f.voice.notice(), "No speech was recognized. Please try again.");
        EXPECT_EQ(f.voice.dictationError(), "No speech was recognized. Please try again.");
        EXPECT_FALSE(f.voice.reviewSessionID());
    }
    {
        SCOPED_TRACE("the recogniser could not start");
        Fixture f;
        // Must be set before dictate, since the driver reports it during start. The error then
        // shows without any take call.
        f.driver->startError = "The microphone is unavailable.";
        f.dictate("Draft");
        EXPECT_EQ(f.voice.dictationError(), "The microphone is unavailable.");
    }
}

// Another reading takes the microphone: the words heard so far stay for the composer, and a failed
// recording still hands back its partial text with the error.
TEST(CompanionVoiceDictation, AnInterruptedDictationHandsBackWhatItHeard) {
    {
        SCOPED_TRACE("a reading starts");
        Fixture f;
        f.dictate("Draft");
        f.hear("first words");
        EXPECT_FALSE(f.voice.takeInterruptedDictationDraft(f.context, "Draft")) << "nothing interrupted yet";
        f.voice.prepareForReaderPlayback("some-message");
        EXPECT_EQ(f.voice.input().state(), CompanionVoiceInputState::idle);
        EXPECT_EQ(f.voice.capture()->interruptedTranscript, "first words");
        // The input is already idle here, so copying its transcript a second time could replace
        // the saved words with nothing.
        f.voice.prepareForReaderPlayback("another-message");
        EXPECT_EQ(f.voice.capture()->interruptedTranscript, "first words") << "the first interruption's words stay";
        EXPECT_EQ(f.voice.dictationDraft(f.context, "Draft"), "Draft\nfirst words");
        // The saved words merge by the same rule as a completed dictation, and giving way to a
        // reading leaves no error.
        EXPECT_EQ(f.voice.takeInterruptedDictationDraft(f.context, "Draft"), "Draft\nfirst words");
        EXPECT_TRUE(f.voice.isVoiceReview(f.context.sessionID, CompanionCharacter::ploven));
        EXPECT_FALSE(f.voice.dictationError());
    }
    {
        SCOPED_TRACE("the recording fails");
        Fixture f;
        f.dictate("");
        f.hear("partial");
        f.driver->say(CompanionVoiceInputEvent::failed("Voice input stopped: the device went away."));
        // The draft is empty, so the partial text comes back without a leading newline.
        EXPECT_EQ(f.voice.takeInterruptedDictationDraft(f.context, ""), "partial");
        EXPECT_EQ(f.voice.dictationError(), "Voice input stopped: the device went away.");
    }
    {
        SCOPED_TRACE("the recording fails after the composer changed");
        Fixture f;
        f.dictate("");
        f.hear("partial");
        f.driver->say(CompanionVoiceInputEvent::failed("Voice input stopped."));
        // The capture began on an empty draft, so this text does not match it. Unlike a completed
        // dictation on an edited composer, the mismatch sets no discarded message and also removes
        // the failure's own.
        EXPECT_FALSE(f.voice.takeInterruptedDictationDraft(f.context, "typed meanwhile"));
        EXPECT_FALSE(f.voice.dictationError()) << "a stale capture leaves no message";
    }
}

}  // namespace ploven::companionVoiceDictationTests
