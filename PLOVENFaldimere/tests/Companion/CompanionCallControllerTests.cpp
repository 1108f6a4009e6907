/*
 * Drives a companion call from start to end against a real workspace model, with scripted speech
 * events and a fake runtime in place of a microphone and an inference worker. The fixture builds
 * the model, the companion state and the reader, and each test passes them to the controller on
 * every call, so a test may replace the model between calls. Work finishes on the event loop, so a
 * test acts, spins until a condition holds, and then checks. Once a call has ended, its request
 * may still be running and has to be finished before another call can start.
 */
#include "PLOVENFaldimere/Companion/CompanionCallController.hpp"

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/VoiceInput/CompanionVoiceTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::companionCallControllerTests {
namespace {

using namespace ploven::workspaceTesting;
using namespace ploven::catalogueTest;
using State = CompanionDesktopState;
using companionVoiceTesting::ScriptedDriver;
using eventLoopTesting::spinUntil;

// The set under which a call can start. The refusal cases take one name out of a copy and later
// rebuild with the whole list.
const std::vector<std::string> allFeatures{"session.create", "provider.localMLX", "inference.local", "session.companion",
                                           "session.voiceInput", "session.reader"};

// A settled workspace with local inference and the companion, voice input and reader features, a
// chosen installed model; the companion shown, its voice over a scripted recogniser.
class CompanionCallControllerTest : public ::testing::Test {
protected:
    // The model comes first because the conversation is opened on it, and the model choice is
    // stored before the state that receives these preferences is made.
    CompanionCallControllerTest() {
        rebuildModel(allFeatures);
        preferences_.setModelChoice(CompanionModelChoice{"CM-A", revisionA}, CompanionCharacter::ploven);
        // The voice input shares `driver_` with the fixture, so a test can feed events to the
        // recogniser that the state owns.
        state_ = std::make_unique<State>(UserDefaults(fixture_.configurationFolder() / "companion.conf"), preferences_,
                                         std::make_unique<CompanionVoiceConversation>(std::make_unique<CompanionVoiceInput>(
                                             driver_, CompanionVoiceConversation::maximumRecordingDuration,
                                             CompanionVoiceEndpointPolicy::standard())));
        state_->show();
        // Tests dereference `conversationID()` without checking it, so the conversation has to
        // exist before any of them runs.
        state_->ensureConversation(*model_);
    }
    // The voice is ended here, in the body, while every member still exists: `reader_` is declared
    // last and so is destroyed first, ahead of `state_`. The short spin lets work already queued
    // on the event loop run before that.
    ~CompanionCallControllerTest() override {
        state_->voice().endPresentation();
        eventLoopTesting::spinFor(std::chrono::milliseconds(5));
    }

    CompanionCallController& calls() { return state_->callController(); }
    // A settled model over the same store with these features on.
    void rebuildModel(const std::vector<std::string>& features) {
        // The two inference features get a record that also lists "mlx"; the others get a plain
        // one.
        std::vector<FeatureRecord> records;
        for (const auto& feature : features) {
            const bool local = feature == "inference.local" || feature == "provider.localMLX";
            records.push_back(local ? featureRecord(feature, {}, {"mlx"}) : featureRecord(feature));
        }
        // The catalogue and the profile are on disk before the new model is made from the same
        // fixture.
        fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName, documentText(featureCatalogueOf(records).toJSON()));
        fixture_.writeProfile();
        // The old model is destroyed first. Assignment alone would build the new one while the old
        // one was still alive over the same store. `state_` is left as it is, so its conversation
        // carries over to the new model.
        model_.reset();
        model_ = settledModel(fixture_, runtime_.dependencies());
    }
    // False means either that the call mode was refused or that the controller did not start. The
    // cap is passed as a function that reads the member when it is called, so a test can change
    // the value after the call has opened.
    bool startCall() {
        if (!state_->selectInteractionMode(State::InteractionMode::call)) return false;
        return calls().start(*model_, *reader_, *state_, [this] { return manualMaximumOutputTokens_; });
    }

    // Order matters here: later members are initialised from earlier ones, such as the preferences
    // from the fixture's folder, and destruction runs backwards, so the state goes before the
    // model and the runtime.
    WorkspaceFixture fixture_;
    WorkspaceRuntime runtime_;
    std::unique_ptr<WorkspaceModel> model_;
    CompanionPreferences preferences_{UserDefaults(fixture_.configurationFolder() / "companion.conf")};
    std::shared_ptr<ScriptedDriver> driver_ = std::make_shared<ScriptedDriver>();
    std::unique_ptr<State> state_;
    readerTesting::ReaderFixture readers_;
    std::unique_ptr<ReaderService> reader_ = readers_.makeReader();
    // Advanced ▸ "Manual maximum output"; 0 is automatic.
    std::int64_t manualMaximumOutputTokens_ = 0;
};

}  // namespace

// A call opens its session and listens; the user's end leaves no reason and no monitor.
TEST_F(CompanionCallControllerTest, ACallListensOnItsOwnSessionUntilTheUserEndsIt) {
    ASSERT_EQ(calls().startIssue(*model_, reader_.get(), *state_), std::nullopt);
    ASSERT_TRUE(startCall()) << calls().endReason().value_or("");
    EXPECT_TRUE(state_->isCallOpen());
    // The call must not write into the companion's message conversation.
    EXPECT_NE(state_->callSessionID(), state_->conversationID());
    EXPECT_FALSE(calls().endReason());
    ASSERT_TRUE(spinUntil([&] { return state_->voice().conversationPhase() == CompanionVoiceConversation::ConversationPhase::listening; }));
    EXPECT_EQ(driver_->starts, 1);
    EXPECT_EQ(calls().startIssue(*model_, reader_.get(), *state_), "A call is already open.");

    calls().end(*model_, *state_);
    EXPECT_FALSE(state_->isCallOpen());
    EXPECT_FALSE(state_->voice().isConversationActive());
    EXPECT_FALSE(calls().endReason());
    // Time for a leftover monitor to run and record a reason; without the wait the next check
    // would pass at once and prove nothing.
    eventLoopTesting::spinFor(std::chrono::milliseconds(250));
    EXPECT_FALSE(calls().endReason()) << "the monitor no longer runs";
}

// A spoken turn asks for the output the user capped, read at each turn as a session's request reads it.
TEST_F(CompanionCallControllerTest, ASpokenTurnTakesTheUsersOutputCap) {
    // The call session's worker notes what each turn asks, admits it and holds its answer.
    std::vector<std::int64_t> asked;
    // Set before the call starts, so that the hook is in place when the call session's worker is
    // prepared.
    runtime_.prepareWorker = [&asked](const UUID&, runtimeTesting::FakeRuntimeServing& worker) {
        worker.onPreflight =
            [&asked](const RuntimeGenerationArguments& arguments) -> QCoro::Task<RuntimePreflightOutcome> {
            asked.push_back(arguments.maxTokens);
            co_return RuntimePreflightOutcome::admitted(admittedBudget());
        };
    };
    for (const std::int64_t cap : {std::int64_t{12}, std::int64_t{0}}) {
        SCOPED_TRACE(cap);
        // The call opens with 7 and the cap changes before the user speaks. A value captured at
        // the start would show up as 7 instead of 12 or 0.
        manualMaximumOutputTokens_ = 7;
        ASSERT_TRUE(startCall()) << calls().endReason().value_or("");
        // Copied, because the worker and the request are still looked up by this id after the call
        // has ended.
        const UUID call = *state_->callSessionID();
        ASSERT_TRUE(spinUntil([&] {
            return state_->voice().conversationPhase() == CompanionVoiceConversation::ConversationPhase::listening;
        }));
        manualMaximumOutputTokens_ = cap;
        driver_->say(CompanionVoiceInputEvent::transcript("how long is a day"));
        // The transcript alone does not end the recording here; finishing the input submits the
        // turn.
        eventLoopTesting::runToCompletion([&] { return state_->voice().input().finish(); });
        ASSERT_TRUE(spinUntil([&] {
            return runtime_.workers.contains(call) && !runtime_.worker(call).generations.empty();
        })) << state_->voice().notice().value_or("no notice");
        // Exactly one preflight is expected per turn, so a second request fails the test even with
        // the right cap.
        EXPECT_EQ(asked, std::vector<std::int64_t>{cap});
        // Without this the second pass would compare {12, 0} with {0}.
        asked.clear();
        calls().end(*model_, *state_);
        // The fake worker never completes an answer by itself. The request has to be finished and
        // seen inactive, or the next pass would be refused its call.
        for (auto& generation : runtime_.worker(call).generations) generation.continuation.finish();
        ASSERT_TRUE(spinUntil([&] { return !model_->isRequestActive(call); }));
        state_->selectInteractionMode(State::InteractionMode::messages);
    }
}

// The monitor ends a call that can no longer go on, with the conversation's reason when it has one.
TEST_F(CompanionCallControllerTest, TheMonitorEndsACallThatChangedUnderIt) {
    // This test never calls `end`, so the closing and the return to messages below come from the
    // controller's side.
    ASSERT_TRUE(startCall());
    ASSERT_TRUE(spinUntil([&] { return state_->voice().conversationPhase() == CompanionVoiceConversation::ConversationPhase::listening; }));
    // A failed recording stops the conversation with its notice, and the call with it.
    driver_->say(CompanionVoiceInputEvent::failed("Voice input stopped: the microphone went away."));
    ASSERT_TRUE(spinUntil([&] { return !state_->isCallOpen(); }));
    EXPECT_EQ(calls().endReason(), "Voice input stopped: the microphone went away.");
    EXPECT_EQ(state_->mode(), State::InteractionMode::messages);
}

// A start that finds an issue opens nothing and keeps its own reason.
TEST_F(CompanionCallControllerTest, AStartWithAnIssueOpensNothing) {
    preferences_.setModelChoice(std::nullopt, CompanionCharacter::ploven);
    // Only the presence of an issue matters here; the exact texts are checked in the table of
    // refusals.
    ASSERT_TRUE(calls().startIssue(*model_, reader_.get(), *state_));
    EXPECT_FALSE(calls().start(*model_, *reader_, *state_, {}));
    // `endReason` holds the general message, while the specific cause comes from `startIssue`.
    EXPECT_EQ(calls().endReason(), std::string(CompanionCallController::couldNotStartMessage));
    EXPECT_FALSE(state_->callSessionID());
    EXPECT_FALSE(state_->voice().isConversationActive());
}

// Each reason a call cannot start, in the order they are checked: the start refuses with it and opens
// nothing; undone, the next case starts from a call that could start.
TEST_F(CompanionCallControllerTest, EachStartRefusalOpensNothing) {
    const auto without = [](const std::string& feature) {
        std::vector<std::string> features = allFeatures;
        std::erase(features, feature);
        return features;
    };
    // Filled by one case's arrange step and read by its undo step, so it lives outside both.
    std::optional<UUID> preparation;
    const CompanionVoiceConversation::Context dictation{*state_->conversationID(), CompanionCharacter::ploven,
                                                        preferences_.modelChoice(CompanionCharacter::ploven), "en-US"};
    const struct {
        const char* message;
        std::function<void()> arrange;
        std::function<void()> undo;
    } cases[] = {
        {"Voice input is unavailable in the current configuration.", [&] { rebuildModel(without("session.voiceInput")); },
         [&] { rebuildModel(allFeatures); }},
        {"Sessions are still loading.",
         [&] {
             // The model is built directly rather than through `settledModel`, so its session
             // store is not loaded yet. A failed ASSERT inside these lambdas leaves only the
             // lambda; the loop goes on to its own checks.
             model_.reset();
             WorkspaceModel::Dependencies dependencies = runtime_.dependencies();
             dependencies.configurationFolder = fixture_.configurationFolder();
             model_ = std::make_unique<WorkspaceModel>(std::move(dependencies));
             ASSERT_FALSE(model_->isSessionStoreLoaded());
         },
         [&] { rebuildModel(allFeatures); }},
        {"Show the companion before starting a call.", [&] { state_->hide(); }, [&] { state_->show(); }},
        {"Finish the voice message first.",
         [&] { eventLoopTesting::runToCompletion([&] { return state_->voice().start(dictation, "", *reader_); }); },
         [&] { state_->voice().cancelCapture(); }},
        {"Wait for attachment preparation to finish.", [&] { preparation = state_->beginAttachmentPreparation(*state_->conversationID()); },
         [&] { state_->finishAttachmentPreparation(*preparation); }},
        {"Enable Reader to hear call replies.", [&] { rebuildModel(without("session.reader")); }, [&] { rebuildModel(allFeatures); }},
        // A request still running in any session comes first, that of the previous call too: a new
        // call does not start while the previous one is ending.
        {"Wait for the current model or storage operation to finish.",
         [&] {
             // The call session's worker admits the turn and then answers nothing.
             runtime_.prepareWorker = [](const UUID&, runtimeTesting::FakeRuntimeServing& worker) {
                 // Admitting the turn without ever finishing its generation keeps the request
                 // active after the call is closed.
                 worker.onPreflight = [](const RuntimeGenerationArguments&) -> QCoro::Task<RuntimePreflightOutcome> {
                     co_return RuntimePreflightOutcome::admitted(admittedBudget());
                 };
             };
             ASSERT_TRUE(startCall());
             ASSERT_TRUE(model_->sendPrompt("still answering", *state_->callSessionID(), PLOVENContextStrategy::summaryPlusRecent, 0,
                                            {}, {}, CompanionCharacter::ploven));
             ASSERT_TRUE(spinUntil([&] { return model_->isRequestActive(*state_->callSessionID()); }));
             calls().end(*model_, *state_);
             ASSERT_FALSE(state_->isCallOpen());
         },
         [&] {
             // The session id is still available after the call's end, which is how the held
             // generations are found.
             for (auto& generation : runtime_.worker(*state_->callSessionID()).generations) generation.continuation.finish();
             ASSERT_TRUE(spinUntil([&] { return !model_->isRequestActive(*state_->callSessionID()); }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // This also checks the previous undo: a case that left something behind fails here, under
        // the next case's name.
        ASSERT_EQ(calls().startIssue(*model_, reader_.get(), *state_), std::nullopt) << "before";
        c.arrange();
        // Read after the arrange step, because the last case opens a call of its own there. An id
        // taken earlier would differ even though the refused start made no session.
        const std::optional<UUID> previousCall = state_->callSessionID();
        EXPECT_EQ(calls().startIssue(*model_, reader_.get(), *state_), c.message);
        // Calls the controller directly instead of `startCall`, so the refusal is the controller's
        // and not that of the mode selection.
        EXPECT_FALSE(calls().start(*model_, *reader_, *state_, {}));
        EXPECT_EQ(calls().endReason(), std::string(CompanionCallController::couldNotStartMessage));
        EXPECT_EQ(state_->callSessionID(), previousCall) << "no call session made";
        EXPECT_FALSE(state_->isCallOpen());
        c.undo();
        state_->selectInteractionMode(State::InteractionMode::messages);
    }
    // The last case has no successor to check its undo, so that is done here.
    EXPECT_EQ(calls().startIssue(*model_, reader_.get(), *state_), std::nullopt) << "after";
}

}  // namespace ploven::companionCallControllerTests
