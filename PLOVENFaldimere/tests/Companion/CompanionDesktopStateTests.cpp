/*
 * Runs the companion's desktop state against a real workspace model and a defaults file in the
 * fixture's configuration folder. The state ties together the companion's conversation, the
 * session its window has selected, remembered frames, attachment tokens, focus requests and the
 * life of a call. Tests change it through its methods and then look at the model, at the defaults
 * or at a second state built on the same file. A call needs call mode first and is left through
 * endCall, after which saving or removing its session finishes on the event loop.
 */
#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ploven::companionDesktopStateTests {
namespace {

using namespace ploven::workspaceTesting;
using namespace ploven::catalogueTest;
using State = CompanionDesktopState;

const CompanionModelChoice tinyChoice{"CM-TINY-1B-4B", revisionA};

// A loaded workspace with the companion and voice features, the tiny model installed, and a state
// and its preferences on one defaults file.
class CompanionDesktopStateTest : public ::testing::Test {
protected:
    // The body runs after the member initializers, so state_ already exists when the model is
    // loaded; the state gets the model only as an argument of the calls that need it.
    CompanionDesktopStateTest() {
        model_ = fixture_.makeLoadedCompanionModel();
    }

    // Each call opens the file anew, so a test sees what was stored there and not a value held
    // inside state_.
    UserDefaults defaults() const { return UserDefaults(defaultsFile()); }
    std::filesystem::path defaultsFile() const { return fixture_.configurationFolder() / "companion.conf"; }
    // A second state made this way stands for the next start of the program, with the same file
    // and the same preferences.
    std::unique_ptr<State> makeState() { return std::make_unique<State>(defaults(), preferences_); }
    UUID plainSession() { return *model_->createSession(); }

    // The order of these members matters. preferences_ needs the fixture's folder, and state_ is
    // built by makeState, which uses both. Destruction runs the other way, so the state goes
    // before the preferences it was given.
    WorkspaceFixture fixture_;
    std::unique_ptr<WorkspaceModel> model_;
    CompanionPreferences preferences_{UserDefaults(fixture_.configurationFolder() / "companion.conf")};
    std::unique_ptr<State> state_ = makeState();
};

}  // namespace

// The companion owns a session only while it is both its conversation and its window's selection.
TEST_F(CompanionDesktopStateTest, OwnsOnlyItsConversationWhileItsWindowShowsIt) {
    EXPECT_FALSE(state_->conversationID());
    const UUID other = plainSession();
    EXPECT_FALSE(state_->ownsSession(other)) << "no conversation";
    const auto conversation = state_->ensureConversation(*model_);
    ASSERT_TRUE(conversation);
    // The session is marked with its character, which sets it apart from one made by plainSession.
    EXPECT_EQ(model_->session(conversation)->companionCharacter, PLOVENCompanionCharacter::ploven);

    // The last row is the subtle one: the asked session is the one on show, yet it is not owned
    // because it is not the conversation. The second row is the reverse, the right conversation
    // while the window shows something else.
    const struct {
        const char* name;
        std::optional<UUID> selected;
        UUID asked;
        bool owns;
    } cases[] = {
        {"conversation shown", conversation, *conversation, true},
        {"another session shown", other, *conversation, false},
        {"nothing shown", std::nullopt, *conversation, false},
        {"the shown session is not the conversation", other, other, false},
    };
    for (const auto& c : cases) {
        state_->windowState().setSelectedSessionID(c.selected);
        EXPECT_EQ(state_->ownsSession(c.asked), c.owns) << c.name;
    }

    // Ensuring again selects the live conversation; an archived one is replaced by a new one.
    EXPECT_EQ(state_->ensureConversation(*model_), conversation);
    // The last case above left another session selected, so this holds only because ensuring moved
    // the selection back.
    EXPECT_EQ(state_->windowState().selectedSessionID(), conversation);
    model_->archive(*conversation);
    const auto replaced = state_->ensureConversation(*model_);
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, conversation);
    // The stored ID has to follow the replacement, or the next start would restore the archived
    // conversation.
    EXPECT_EQ(defaults().string(State::conversationIDKey), replaced->uuidString());
}

// Tokens are handed out only for the companion's own session and preparation lasts while any is held.
TEST_F(CompanionDesktopStateTest, AttachmentPreparationTokensCoverTheirOwnSessionOnly) {
    const UUID other = plainSession();
    EXPECT_FALSE(state_->beginAttachmentPreparation(other)) << "no conversation";
    EXPECT_FALSE(state_->isPreparingAttachments());
    const UUID conversation = *state_->ensureConversation(*model_);
    // Counting starts after the conversation exists, so that creating it cannot add to the number
    // checked below.
    int notifications = 0;
    QObject::connect(state_.get(), &State::attachmentPreparationsChanged, [&] { ++notifications; });

    EXPECT_FALSE(state_->beginAttachmentPreparation(other)) << "a foreign session";
    const auto first = state_->beginAttachmentPreparation(conversation);
    const auto second = state_->beginAttachmentPreparation(conversation);
    ASSERT_TRUE(first && second);
    // Two preparations for one session get separate tokens; with a shared one the first finish
    // would end both.
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(state_->isPreparingAttachments());
    state_->finishAttachmentPreparation(*first);
    EXPECT_TRUE(state_->isPreparingAttachments()) << "the second preparation still runs";
    state_->finishAttachmentPreparation(*second);
    EXPECT_FALSE(state_->isPreparingAttachments());
    state_->finishAttachmentPreparation(*second);
    // The five are the two accepted begins and the three finishes. The refused begin for the
    // foreign session adds none.
    EXPECT_EQ(notifications, 5) << "an unknown token notifies too";

    // A preparation names the session it began for: the companion still prepares while its window
    // shows another session.
    const auto third = state_->beginAttachmentPreparation(conversation);
    state_->windowState().setSelectedSessionID(other);
    EXPECT_TRUE(state_->isPreparingAttachments());
    state_->finishAttachmentPreparation(*third);
}

// What the state keeps in the defaults, and how it reads it back.
TEST_F(CompanionDesktopStateTest, ConversationAndFramesAreKeptInTheDefaults) {
    const UUID conversation = *state_->ensureConversation(*model_);
    EXPECT_EQ(makeState()->conversationID(), conversation) << "restored by the next state";
    EXPECT_EQ(makeState()->windowState().selectedSessionID(), conversation);

    // A stale conversation is forgotten once the store has loaded, and only then.
    const auto restored = makeState();
    // Before the store has loaded, an empty list says nothing about which sessions exist, so the
    // conversation must survive it.
    restored->validateRestoredSelection({}, false);
    EXPECT_EQ(restored->conversationID(), conversation);
    // Now the list is complete and holds only a plain session. The conversation is missing from
    // it, so the ID, the window's selection and the stored key all go together.
    restored->validateRestoredSelection({plainSession()}, true);
    EXPECT_FALSE(restored->conversationID());
    EXPECT_FALSE(restored->windowState().selectedSessionID());
    EXPECT_FALSE(defaults().contains(State::conversationIDKey));
    // Text that is no UUID is ignored and left where it is.
    defaults().setString(State::conversationIDKey, "not-a-uuid");
    EXPECT_FALSE(makeState()->conversationID());
    EXPECT_EQ(defaults().string(State::conversationIDKey), "not-a-uuid");

    // A stored frame counts only as exactly four numbers that make a valid rectangle; otherwise
    // the result is empty and no value is repaired.
    const struct {
        const char* name;
        std::vector<double> stored;
        std::optional<QRectF> frame;
    } frames[] = {
        {"four numbers", {10, 20, 300, 400}, QRectF(10, 20, 300, 400)},
        {"three numbers", {10, 20, 300}, std::nullopt},
        {"a width of zero", {10, 20, 0, 400}, std::nullopt},
        {"out of range", {2e6, 20, 300, 400}, std::nullopt},
    };
    for (const auto& c : frames) {
        // false reads the compact key and true the expanded one. state_ was built before these
        // writes, so a match shows that the frame is read from the defaults when asked for.
        defaults().setNumbers(State::compactFrameKey, c.stored);
        EXPECT_EQ(state_->rememberedFrame(false), c.frame) << c.name;
    }
    defaults().setString(State::expandedFrameKey, "10,20,300,400");
    EXPECT_FALSE(state_->rememberedFrame(true)) << "not an array";

    // The last argument is the reset revision the frame was taken under, and nullopt skips that
    // check. The revision is 0 here and 1 after the reset below, so a late report tagged 0 cannot
    // bring back a frame the reset has just cleared.
    EXPECT_TRUE(state_->rememberFrame(QRectF(1, 2, 30, 40), true, std::nullopt));
    EXPECT_EQ(state_->rememberedFrame(true), QRectF(1, 2, 30, 40));
    EXPECT_FALSE(state_->rememberFrame(QRectF(1, 2, -30, 40), true, std::nullopt));
    EXPECT_FALSE(state_->rememberFrame(QRectF(5, 5, 50, 50), true, 1)) << "a frame from after a reset not yet made";
    state_->reset();
    EXPECT_FALSE(state_->rememberFrame(QRectF(5, 5, 50, 50), true, 0)) << "a frame from before the reset";
    EXPECT_TRUE(state_->rememberFrame(QRectF(5, 5, 50, 50), true, 1));

    // The form is written in messages mode on a change only, and never read back.
    int writes = 0;
    for (const bool expanded : {true, true, false}) {
        // Removing the key before each call makes a write visible by its presence. From the
        // compact form, true writes, the second true changes nothing, and false writes again,
        // hence two.
        defaults().remove(State::expandedKey);
        state_->setExpanded(expanded);
        writes += defaults().contains(State::expandedKey) ? 1 : 0;
    }
    EXPECT_EQ(writes, 2);
    EXPECT_FALSE(makeState()->isExpanded());
    ASSERT_TRUE(state_->selectInteractionMode(State::InteractionMode::call));
    defaults().remove(State::expandedKey);
    // Negating the current form makes this a real change, so a missing key is due to call mode and
    // not to an unchanged value.
    state_->setExpanded(!state_->isExpanded());
    EXPECT_FALSE(defaults().contains(State::expandedKey)) << "call mode";
}

// The factory reset forgets the conversation, the frames and the presentation, and keeps the
// visibility and the form's key.
TEST_F(CompanionDesktopStateTest, ResetForgetsTheConversationFramesAndPresentation) {
    // One toggle from the hidden state both switches the visibility on and provides a
    // conversation, which is read right below.
    ASSERT_TRUE(state_->togglePresentation(*model_));
    EXPECT_TRUE(preferences_.enabled());
    const UUID conversation = *state_->conversationID();
    // The ID joins the conversation with the presentation revision, so it differs as soon as
    // either changes.
    EXPECT_EQ(state_->greetingSourceID(), "companion-greeting-" + conversation.uuidString() + "-" + std::to_string(state_->presentationRevision()));
    state_->requestComposerFocus();
    const auto focus = state_->focusRequestID();
    state_->requestComposerFocus();
    ASSERT_TRUE(focus && state_->focusRequestID());
    EXPECT_NE(focus, state_->focusRequestID());
    state_->consumeFocusRequest(*focus);
    EXPECT_TRUE(state_->focusRequestID()) << "an earlier request no longer clears the newer one";
    // A pending focus request keeps the expanded form through a new presentation.
    state_->beginPresentation(*model_);
    EXPECT_TRUE(state_->isExpanded() && state_->isComposerVisible());
    // With the request consumed nothing holds the form open, and the next presentation starts
    // compact with the composer hidden.
    state_->consumeFocusRequest(*state_->focusRequestID());
    state_->beginPresentation(*model_);
    EXPECT_FALSE(state_->isExpanded() || state_->isComposerVisible());

    // From here the test fills what the reset has to clear, so that the checks after it cannot
    // pass on values that were empty anyway.
    ASSERT_TRUE(state_->rememberFrame(QRectF(1, 2, 30, 40), false, std::nullopt));
    ASSERT_TRUE(state_->rememberFrame(QRectF(1, 2, 30, 40), true, std::nullopt));
    defaults().setString(State::sessionIDKey, "old");
    // The form is compact at this point, so this is a change and writes expandedKey, the key
    // expected to outlive the reset.
    state_->setExpanded(true);
    const auto token = state_->beginAttachmentPreparation(conversation);
    ASSERT_TRUE(token);
    // The revision is kept for comparison because the presentations begun above may have moved it;
    // the reset must add exactly one.
    const std::uint64_t presentation = state_->presentationRevision();

    state_->reset();
    EXPECT_FALSE(state_->conversationID());
    EXPECT_FALSE(state_->windowState().selectedSessionID());
    EXPECT_TRUE(state_->attachmentPreparationSessions().empty());
    EXPECT_FALSE(state_->greetingSourceID());
    EXPECT_EQ(state_->resetRevision(), 1u);
    EXPECT_EQ(state_->presentationRevision(), presentation + 1);
    EXPECT_FALSE(state_->isExpanded() || state_->isComposerVisible() || state_->focusRequestID());
    for (const auto key : {State::expandedFrameKey, State::compactFrameKey, State::conversationIDKey, State::sessionIDKey}) {
        EXPECT_FALSE(defaults().contains(key)) << key;
    }
    EXPECT_TRUE(defaults().contains(State::expandedKey));
    EXPECT_TRUE(preferences_.enabled()) << "the visibility is not the reset's";
}

// A call: only in call mode and one at a time; it keeps its facts after it ended and confirms its
// transcript once its requests and the store have settled.
TEST_F(CompanionDesktopStateTest, ACallIsBegunInCallModeAndConfirmsItsTranscriptWhenEnded) {
    // The choice is set before the call begins, since the call takes it over and reports it as its
    // own model.
    preferences_.setModelChoice(tinyChoice, CompanionCharacter::ploven);
    ASSERT_TRUE(state_->ensureConversation(*model_));
    EXPECT_FALSE(state_->beginCall(*model_)) << "messages mode";
    // The expanded form is set before entering call mode so that there is a form to come back to
    // when the call ends.
    state_->setExpanded(true);
    ASSERT_TRUE(state_->selectInteractionMode(State::InteractionMode::call));
    const auto call = state_->beginCall(*model_);
    ASSERT_TRUE(call);
    EXPECT_TRUE(state_->isCallOpen());
    EXPECT_EQ(state_->callStartedAt(), model_->session(call)->createdAt);
    EXPECT_EQ(state_->callModelChoice(), tinyChoice);
    // Saving is reported from the start of the call, not only once it has ended.
    EXPECT_EQ(state_->callSaveState(), State::CallSaveState::saving);
    EXPECT_FALSE(state_->beginCall(*model_)) << "a call is open";
    EXPECT_TRUE(state_->selectInteractionMode(State::InteractionMode::call));
    // While a call is open the mode cannot go back to messages; choosing call mode again is
    // accepted and changes nothing here.
    EXPECT_FALSE(state_->selectInteractionMode(State::InteractionMode::messages));

    // The two contexts name different roles: callContext points at the session beginCall made,
    // voiceContext at the conversation the window shows.
    const auto context = state_->callContext(*model_);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->sessionID, *call);
    EXPECT_EQ(context->modelChoice, tinyChoice);
    const auto voice = state_->voiceContext(*model_);
    ASSERT_TRUE(voice) << "the window shows the companion's conversation";
    EXPECT_EQ(voice->sessionID, *state_->conversationID());

    // One spoken turn, so that the call has a transcript to keep.
    auto sessions = model_->sessions();
    // The list is a copy, so the new turn reaches the model only through setSessions. Without a
    // turn the call would leave no session, and its state would be idle instead of saved.
    for (auto& session : sessions) {
        if (session.id != *call) continue;
        PLOVENTurn turn;
        turn.role = PLOVENTurnRole::user;
        turn.text = "hello";
        turn.state = PLOVENTurnState::completed;
        session.turns.push_back(turn);
    }
    model_->setSessions(std::move(sessions));
    state_->endCall(*model_);
    EXPECT_FALSE(state_->isCallOpen());
    EXPECT_EQ(state_->callSessionID(), call);
    EXPECT_EQ(state_->mode(), State::InteractionMode::messages);
    EXPECT_TRUE(state_->isExpanded()) << "the form from before the call";
    // endCall returns before the transcript is confirmed, so the event loop has to run until the
    // state leaves saving; the check after it tells success from failure.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return state_->callSaveState() != State::CallSaveState::saving; }));
    EXPECT_EQ(state_->callSaveState(), State::CallSaveState::saved);
    const Date ended = *state_->callEndedAt();
    state_->endCall(*model_);
    EXPECT_EQ(state_->callEndedAt(), ended) << "a second end does nothing";
    // The session ID and the end time outlast the call, but the context is gone, so no new request
    // can be made from it.
    EXPECT_FALSE(state_->callContext(*model_));

    state_->reset();
    EXPECT_EQ(state_->callSaveState(), State::CallSaveState::idle);
    EXPECT_FALSE(state_->callSessionID());
}

// A call that ended without a turn (nothing heard, no microphone) leaves no session and nothing to save.
TEST_F(CompanionDesktopStateTest, ACallWithoutATurnLeavesNoSession) {
    preferences_.setModelChoice(tinyChoice, CompanionCharacter::ploven);
    ASSERT_TRUE(state_->ensureConversation(*model_));
    ASSERT_TRUE(state_->selectInteractionMode(State::InteractionMode::call));
    const auto call = state_->beginCall(*model_);
    ASSERT_TRUE(call);
    // Seeing the session here gives meaning to the wait below, which ends when the lookup no
    // longer finds it.
    ASSERT_TRUE(model_->session(call));
    state_->endCall(*model_);
    EXPECT_FALSE(state_->isCallOpen());
    // The state is idle at once and never waits for a save, because there is no transcript.
    EXPECT_EQ(state_->callSaveState(), State::CallSaveState::idle);
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return !model_->session(call); }));
    // The drain lets the store finish its pending work, so a late failure or a late change of the
    // save state would show in the checks after it.
    eventLoopTesting::runToCompletion([&] { return model_->persistence().drain(); });
    EXPECT_EQ(state_->callSaveState(), State::CallSaveState::idle);
    EXPECT_TRUE(model_->persistence().failures().empty());
}

}  // namespace ploven::companionDesktopStateTests
