#include "PLOVENFaldimere/SessionView/CompanionDictation.hpp"

#include "PLOVENFaldimere/Foundation/QtValues.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/VoiceInput/CompanionVoiceTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::companionDictationTests {
namespace {

using namespace ploven::workspaceTesting;
using namespace ploven::catalogueTest;
using companionVoiceTesting::ScriptedDriver;
using eventLoopTesting::spinUntil;

// A loaded workspace with the companion and voice features, the companion shown on its own
// conversation, its voice over a scripted recogniser, and the surface of that conversation.
class CompanionDictationTest : public ::testing::Test {
protected:
    CompanionDictationTest() {
        std::vector<FeatureRecord> records = {featureRecord("session.create"), featureRecord("session.companion"),
                                              featureRecord("session.voiceInput")};
        fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName, documentText(featureCatalogueOf(records).toJSON()));
        fixture_.writeProfile();
        model_ = fixture_.makeLoadedModel();
        state_ = std::make_unique<CompanionDesktopState>(
            UserDefaults(fixture_.configurationFolder() / "companion.conf"), preferences_,
            std::make_unique<CompanionVoiceConversation>(std::make_unique<CompanionVoiceInput>(
                driver_, CompanionVoiceConversation::maximumRecordingDuration, CompanionVoiceEndpointPolicy::standard())));
        state_->show();
        conversation_ = *state_->ensureConversation(*model_);
        state_->windowState().setSelectedSessionID(conversation_);
        surface_ = std::make_unique<CompanionSurfaceViewModel>(*model_);
        surface_->setSessionID(toQString(conversation_));
        dictation_ = std::make_unique<CompanionDictation>(*surface_, *model_);
        dictation_->setReader(reader_.get());
        dictation_->setCompanionState(state_.get());
    }
    ~CompanionDictationTest() override {
        state_->voice().endPresentation();
        eventLoopTesting::spinFor(std::chrono::milliseconds(5));
    }

    void setDraft(const std::string& text) {
        state_->windowState().setDraft(text, conversation_);
        surface_->setWindowDraft(toQString(text));
    }
    CompanionVoiceInputState inputState() const { return state_->voice().input().state(); }

    WorkspaceFixture fixture_;
    std::unique_ptr<WorkspaceModel> model_;
    CompanionPreferences preferences_{UserDefaults(fixture_.configurationFolder() / "companion.conf")};
    std::shared_ptr<ScriptedDriver> driver_ = std::make_shared<ScriptedDriver>();
    std::unique_ptr<CompanionDesktopState> state_;
    readerTesting::ReaderFixture readers_;
    std::unique_ptr<ReaderService> reader_ = readers_.makeReader();
    UUID conversation_;
    std::unique_ptr<CompanionSurfaceViewModel> surface_;
    std::unique_ptr<CompanionDictation> dictation_;
};

}  // namespace

// The microphone starts a dictation from the draft, the editor shows the words as they come, and a
// second press takes them into the draft for review and asks for the composer's focus.
TEST_F(CompanionDictationTest, TheMicrophoneDictatesIntoTheDraft) {
    setDraft("Note");
    state_->setExpanded(false);
    EXPECT_EQ(surface_->microphoneLabel(), "Dictate a message");
    surface_->toggleRecording();
    ASSERT_TRUE(spinUntil([&] { return inputState() == CompanionVoiceInputState::listening; }));
    EXPECT_TRUE(state_->isExpanded());
    EXPECT_EQ(surface_->microphoneLabel(), "Stop dictation");
    EXPECT_FALSE(surface_->isEditorEditable());

    driver_->say(CompanionVoiceInputEvent::transcript("hello there"));
    EXPECT_EQ(surface_->displayedDraft(), "Note\nhello there");

    const auto focusBefore = state_->focusRequestID();
    surface_->toggleRecording();
    ASSERT_TRUE(spinUntil([&] { return !state_->voice().capture(); }));
    EXPECT_EQ(state_->windowState().draft(conversation_), "Note\nhello there");
    EXPECT_NE(state_->focusRequestID(), focusBefore) << "the composer is asked for focus";
    EXPECT_TRUE(state_->voice().isVoiceReview(conversation_, CompanionCharacter::ploven));

    // Emptying the draft, by sending it or by hand, ends the review.
    setDraft("Note\nhello there");
    setDraft("");
    EXPECT_FALSE(state_->voice().reviewSessionID());
}

// A recording the input ends by itself (the recording limit) still reaches the draft; a press while
// the recogniser starts cancels and leaves the draft alone.
TEST_F(CompanionDictationTest, ACompletionOnItsOwnIsTakenAndAPressWhilePreparingCancels) {
    setDraft("");
    surface_->toggleRecording();
    ASSERT_TRUE(spinUntil([&] { return inputState() == CompanionVoiceInputState::listening; }));
    driver_->say(CompanionVoiceInputEvent::transcript("by itself"));
    eventLoopTesting::runToCompletion([&] { return state_->voice().input().finish(); });
    EXPECT_EQ(state_->windowState().draft(conversation_), "by itself");

    surface_->setVoiceInputState("preparing");
    surface_->setHasDictationCapture(true);
    EXPECT_EQ(surface_->microphoneLabel(), "Cancel dictation");
    surface_->toggleRecording();
    EXPECT_EQ(state_->windowState().draft(conversation_), "by itself");
    EXPECT_FALSE(state_->voice().capture());
}

// A dictation that fails hands back its partial words with the error for the bar.
TEST_F(CompanionDictationTest, AFailedDictationKeepsItsWordsAndShowsTheError) {
    setDraft("Draft");
    surface_->toggleRecording();
    ASSERT_TRUE(spinUntil([&] { return inputState() == CompanionVoiceInputState::listening; }));
    driver_->say(CompanionVoiceInputEvent::transcript("half a"));
    driver_->say(CompanionVoiceInputEvent::failed("Voice input stopped: the microphone went away."));
    EXPECT_EQ(state_->windowState().draft(conversation_), "Draft\nhalf a");
    EXPECT_EQ(surface_->dictationError(), "Voice input stopped: the microphone went away.");
    surface_->dismissDictationError();
    EXPECT_EQ(surface_->dictationError(), "");
}

}  // namespace ploven::companionDictationTests
