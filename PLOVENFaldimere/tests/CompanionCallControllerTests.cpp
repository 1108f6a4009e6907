/*
 * Runs Companion calls from start to end against a scripted voice driver, so no microphone is
 * needed. The fixture prepares a workspace, a chosen model and an open conversation; a test then
 * switches to call mode, starts the call through the controller held by the desktop state, and
 * spins the event loop until the voice conversation or the monitor has reacted. How a call ended
 * is read from endReason(), which stays empty when the user ended it.
 */
#include "PLOVENFaldimere/Companion/CompanionCallController.hpp"

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/tests/CompanionVoiceTestSupport.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/WorkspaceRuntimeTestSupport.hpp"
#include "PLOVENFaldimere/tests/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::companionCallControllerTests {
namespace {

using namespace ploven::workspaceTesting;
using namespace ploven::catalogueTest;
using State = CompanionDesktopState;
using companionVoiceTesting::ScriptedDriver;
using eventLoopTesting::spinUntil;

// A settled workspace with local inference and the companion, voice input and reader features, a
// chosen installed model; the companion shown, its voice over a scripted recogniser.
class CompanionCallControllerTest : public ::testing::Test {
protected:
    // The feature catalogue and profile are written before the model is made from the fixture, and
    // the model choice is stored before the state opens its conversation. Without that choice a
    // call cannot start, as the last test shows.
    CompanionCallControllerTest() {
        std::vector<FeatureRecord> records = {featureRecord("session.create"), featureRecord("inference.local", {}, {"mlx"}),
                                              featureRecord("session.companion"), featureRecord("session.voiceInput"),
                                              featureRecord("session.reader")};
        fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName, documentText(featureCatalogueOf(records).toJSON()));
        fixture_.writeProfile();
        model_ = settledModel(fixture_, runtime_.dependencies());
        preferences_.setModelChoice(CompanionModelChoice{"CM-A", revisionA}, CompanionCharacter::ploven);
        // The state owns the voice conversation and its input, while the driver is shared, so a
        // test can still feed it events and count its starts.
        state_ = std::make_unique<State>(UserDefaults(fixture_.configurationFolder() / "companion.conf"), preferences_,
                                         std::make_unique<CompanionVoiceConversation>(std::make_unique<CompanionVoiceInput>(
                                             driver_, CompanionVoiceConversation::maximumRecordingDuration,
                                             CompanionVoiceEndpointPolicy::standard())));
        state_->show();
        state_->ensureConversation(*model_);
    }
    ~CompanionCallControllerTest() override {
        // Ends the voice presentation and gives queued work a few milliseconds to run while the
        // members it may use still exist; they are destroyed only after this body.
        state_->voice().endPresentation();
        eventLoopTesting::spinFor(std::chrono::milliseconds(5));
    }

    CompanionCallController& calls() { return state_->callController(); }
    // Returns false without calling start() if call mode is refused, so in that case endReason()
    // tells nothing about the failure.
    bool startCall() {
        if (!state_->selectInteractionMode(State::InteractionMode::call)) return false;
        return calls().start(*model_, *reader_, *state_);
    }

    // The order of these members matters. The configuration folder is needed to build the
    // preferences, and since destruction runs backwards, state_ goes before the driver,
    // preferences and model it was given, and reader_ before the fixture that made it.
    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
    std::unique_ptr<WorkspaceModel> model_;
    CompanionPreferences preferences_{UserDefaults(fixture_.configurationFolder() / "companion.conf")};
    std::shared_ptr<ScriptedDriver> driver_ = std::make_shared<ScriptedDriver>();
    std::unique_ptr<State> state_;
    readerTesting::ReaderFixture readers_;
    std::unique_ptr<ReaderService> reader_ = readers_.makeReader();
};

}  // namespace

// A call opens its session and listens; the user's end leaves no reason and no monitor.
TEST_F(CompanionCallControllerTest, ACallListensOnItsOwnSessionUntilTheUserEndsIt) {
    ASSERT_EQ(calls().startIssue(*model_, reader_.get(), *state_), std::nullopt);
    ASSERT_TRUE(startCall()) << calls().endReason().value_or("");
    EXPECT_TRUE(state_->isCallOpen());
    // The call has a session of its own, apart from the written conversation.
    EXPECT_NE(state_->callSessionID(), state_->conversationID());
    EXPECT_FALSE(calls().endReason());
    // Listening begins through the event loop, not within start(), so the test has to wait for it.
    ASSERT_TRUE(spinUntil([&] { return state_->voice().conversationPhase() == CompanionVoiceConversation::ConversationPhase::listening; }));
    EXPECT_EQ(driver_->starts, 1);
    EXPECT_EQ(calls().startIssue(*model_, reader_.get(), *state_), "A call is already open.");

    calls().end(*model_, *state_);
    EXPECT_FALSE(state_->isCallOpen());
    EXPECT_FALSE(state_->voice().isConversationActive());
    EXPECT_FALSE(calls().endReason());
    // A monitor still running after the end could set a reason during this wait.
    eventLoopTesting::spinFor(std::chrono::milliseconds(250));
    EXPECT_FALSE(calls().endReason()) << "the monitor no longer runs";
}

// The monitor ends a call that can no longer go on, with the conversation's reason when it has one.
TEST_F(CompanionCallControllerTest, TheMonitorEndsACallThatChangedUnderIt) {
    ASSERT_TRUE(startCall());
    // The failure is sent only once a recording is under way, so that it meets a listening
    // conversation.
    ASSERT_TRUE(spinUntil([&] { return state_->voice().conversationPhase() == CompanionVoiceConversation::ConversationPhase::listening; }));
    // A failed recording stops the conversation with its notice, and the call with it.
    driver_->say(CompanionVoiceInputEvent::failed("Voice input stopped: the microphone went away."));
    ASSERT_TRUE(spinUntil([&] { return !state_->isCallOpen(); }));
    // The notice from the driver arrives word for word as the call's reason.
    EXPECT_EQ(calls().endReason(), "Voice input stopped: the microphone went away.");
    // A call ended by the monitor also puts the interaction mode back to messages.
    EXPECT_EQ(state_->mode(), State::InteractionMode::messages);
}

// A start that finds an issue opens nothing and keeps its own reason.
TEST_F(CompanionCallControllerTest, AStartWithAnIssueOpensNothing) {
    preferences_.setModelChoice(std::nullopt, CompanionCharacter::ploven);
    ASSERT_TRUE(calls().startIssue(*model_, reader_.get(), *state_));
    EXPECT_FALSE(calls().start(*model_, *reader_, *state_));
    // endReason() holds the controller's general message, while the specific obstacle comes from
    // startIssue().
    EXPECT_EQ(calls().endReason(), std::string(CompanionCallController::couldNotStartMessage));
    EXPECT_FALSE(state_->callSessionID());
    EXPECT_FALSE(state_->voice().isConversationActive());
}

}  // namespace ploven::companionCallControllerTests
