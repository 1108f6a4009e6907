// The desktop companion's panel controller against a fake window system: when the panel shows and
// hides, where it goes on the screens, how a change of form keeps its corner, and what ends at a
// privacy boundary. The boundaries' D-Bus source has its own tests.
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopController.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionPrivacyBoundaryMonitor.hpp"

#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace ploven::companionDesktopControllerTests {
namespace {

using namespace ploven::workspaceTesting;
using namespace ploven::catalogueTest;
using State = CompanionDesktopState;

const CompanionModelChoice tinyChoice{"CM-TINY-1B-4B", revisionA};

// No bus: the boundaries are crossed by hand here.
std::unique_ptr<CompanionPrivacyBoundaryMonitor> offTheBus() {
    // No connection is registered under this name, so both objects are unconnected and no signal
    // arrives through them.
    return std::make_unique<CompanionPrivacyBoundaryMonitor>(QDBusConnection(QStringLiteral("none")),
                                                             QDBusConnection(QStringLiteral("none")));
}

// Keeps frame and visibility in plain fields and counts the calls that the tests ask about. It
// starts hidden at 560 x 400, the size expected of the collapsed form.
struct FakePanel final : CompanionDesktopPanelWindow {
    bool visible = false;
    QRectF currentFrame{0, 0, 560, 400};
    QSizeF minimum, maximum;
    QString title;
    int keepAboveCount = 0;
    int makeKeyCount = 0;
    int closeCount = 0;

    bool isVisible() const override { return visible; }
    QRectF frame() const override { return currentFrame; }
    // Reports a move for a frame set by the controller just as for a drag, so the callback alone
    // does not tell the two apart.
    void setFrame(const QRectF& frame) override {
        currentFrame = frame;
        if (didMove) didMove();
    }
    void setContentSizeLimits(const QSizeF& low, const QSizeF& high) override {
        minimum = low;
        maximum = high;
    }
    void setTitle(const QString& text) override { title = text; }
    void keepAbove() override { ++keepAboveCount; }
    void orderFront() override { visible = true; }
    void orderOut() override { visible = false; }
    // Shows the panel as well, so a hidden panel that is made key becomes visible.
    void makeKey() override {
        visible = true;
        ++makeKeyCount;
    }
    void close() override {
        visible = false;
        ++closeCount;
    }
    // The user drags the panel.
    void userMoves(QPointF to) {
        // Moves without resizing: (400, 300) puts the bottom-right corner of a 560 x 400 panel at
        // (960, 700).
        currentFrame.moveTopLeft(to);
        if (didMove) didMove();
    }
};

// Joins a real controller, state, model and reader to a fake panel and a list of screens that a
// test can change. Each test makes its controller as a local object, so it goes away before the
// members it works on.
class CompanionDesktopControllerTest : public ::testing::Test {
protected:
    CompanionDesktopControllerTest() {
        model_ = fixture_.makeLoadedCompanionModel();
        state_ = std::make_unique<State>(UserDefaults(defaultsFile()), preferences_);
    }

    // The state and the preferences both use this file, and a second State opened on it plays the
    // part of the next run.
    std::filesystem::path defaultsFile() const { return fixture_.configurationFolder() / "companion.conf"; }

    std::unique_ptr<CompanionDesktopController> makeController() {
        CompanionDesktopController::Dependencies dependencies;
        // Runs when the controller first needs a panel, not when it is made; until then panel_ is
        // null and panelsMade_ is 0. Ownership goes to the controller, and the test keeps a plain
        // pointer to look at.
        dependencies.makePanel = [this] {
            auto panel = std::make_unique<FakePanel>();
            panel_ = panel.get();
            ++panelsMade_;
            return panel;
        };
        // Reads screens_ at each call, so a test can change the list after the controller exists
        // and then report it with screensChanged.
        dependencies.screenFrames = [this] { return screens_; };
        dependencies.openWorkspace = [](const std::optional<UUID>&) {};
        dependencies.didHide = [this] { ++hides_; };
        dependencies.privacyBoundaries = offTheBus();
        return std::make_unique<CompanionDesktopController>(*model_, *reader_, *state_, std::move(dependencies));
    }

    // Runs the synchronisations the changes asked for.
    static void settle() { eventLoopTesting::spinFor(std::chrono::milliseconds(20)); }

    // The order of the members matters: preferences_ and reader_ are initialised from members
    // above them, and destruction runs from the bottom up, so state_ goes before the preferences_
    // it was built with.
    WorkspaceFixture fixture_;
    std::unique_ptr<WorkspaceModel> model_;
    CompanionPreferences preferences_{UserDefaults(fixture_.configurationFolder() / "companion.conf")};
    std::unique_ptr<State> state_;
    readerTesting::ReaderFixture readerFixture_;
    std::unique_ptr<ReaderService> reader_ = readerFixture_.makeReader();
    std::vector<QRectF> screens_{QRectF(0, 0, 1920, 1080)};
    // Not owned: once the controller has let go of its panel, as after shutdown, this must not be
    // followed. Tests then ask controller->panel() or panelsMade_.
    FakePanel* panel_ = nullptr;
    int panelsMade_ = 0;
    int hides_ = 0;
};

}  // namespace

TEST_F(CompanionDesktopControllerTest, ShowsThePanelAtTheDefaultPlaceAndHidesItOnce) {
    auto controller = makeController();
    controller->start();
    controller->start();
    EXPECT_EQ(controller->observationRevision(), 1u) << "a second start changes nothing";
    EXPECT_EQ(panelsMade_, 0) << "hidden: no panel yet";
    EXPECT_TRUE(state_->openWorkspaceHandler) << "the handlers are handed over";

    state_->show();
    settle();
    ASSERT_NE(panel_, nullptr);
    EXPECT_TRUE(panel_->visible);
    EXPECT_EQ(panel_->title, QString::fromUtf8("PLOVEN — PLOVEN"));
    EXPECT_GE(panel_->keepAboveCount, 1);
    // The bottom-right corner of the screen, 12 points in.
    EXPECT_EQ(panel_->currentFrame, QRectF(1920 - 12 - 560, 1080 - 12 - 400, 560, 400));
    // The place the controller chose itself, (1348, 668), is remembered like a dragged one. The
    // argument picks the form: false is the collapsed frame, true the expanded one.
    EXPECT_EQ(state_->rememberedFrame(false), panel_->currentFrame);

    state_->hide();
    settle();
    EXPECT_FALSE(panel_->visible);
    EXPECT_EQ(hides_, 1);
    state_->hide();
    // A change it observes synchronises the hidden panel again.
    const bool expanded = state_->isExpanded();
    state_->setExpanded(!expanded);
    settle();
    EXPECT_EQ(hides_, 1) << "hidden twice, reported once";
    state_->setExpanded(expanded);
    state_->show();
    settle();
    EXPECT_TRUE(panel_->visible);
    EXPECT_EQ(panelsMade_, 1) << "the same panel serves every show";

    controller->shutdown();
    controller->shutdown();
    EXPECT_EQ(controller->panel(), nullptr);
    // start handed this handler to the state; shutdown takes it back, so the state no longer calls
    // into a controller that has stopped.
    EXPECT_FALSE(state_->openWorkspaceHandler);
    EXPECT_EQ(hides_, 1) << "a shutdown reports no hide";
    state_->hide();
    state_->show();
    settle();
    EXPECT_EQ(panelsMade_, 1) << "nothing follows the state after shutdown";
}

TEST_F(CompanionDesktopControllerTest, ASwitchOfFormKeepsTheBottomRightCornerAndAMoveIsRemembered) {
    auto controller = makeController();
    // Shown before start, so start itself puts the panel up and no settle() is needed before
    // panel_ is used.
    state_->show();
    controller->start();
    ASSERT_NE(panel_, nullptr);
    panel_->userMoves(QPointF(400, 300));
    EXPECT_EQ(state_->rememberedFrame(false), QRectF(400, 300, 560, 400)) << "a drag is remembered";

    state_->setExpanded(true);
    settle();
    // 800 high with the corner at (960, 700): the top would be -100, so the screen pushes it down.
    EXPECT_EQ(panel_->currentFrame, QRectF(400, 12, 560, 800));
    // The size limits have to follow the form, or the panel would be held at the 400 height of the
    // collapsed one.
    EXPECT_EQ(panel_->maximum, QSizeF(560, 800));

    panel_->userMoves(QPointF(500, 200));
    // The expanded frame has to be stored before the panel shrinks; afterwards it could no longer
    // be read from the window. The corner is (500 + 560, 200 + 800) = (1060, 1000), so the
    // collapsed top is 1000 - 400 = 600.
    state_->setExpanded(false);
    settle();
    EXPECT_EQ(state_->rememberedFrame(true), QRectF(500, 200, 560, 800)) << "the expanded frame first";
    EXPECT_EQ(panel_->currentFrame, QRectF(500, 600, 560, 400)) << "the corner (1060, 1000) stays";
}

TEST_F(CompanionDesktopControllerTest, RefitsOnScreenChangesAndIgnoresAFrameTakenBeforeAReset) {
    screens_ = {QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)};
    auto controller = makeController();
    state_->show();
    controller->start();
    // Lies wholly on the second screen, which spans 1920 to 3200 across; the panel takes 2400 to
    // 2960.
    panel_->userMoves(QPointF(2400, 400));
    screens_ = {QRectF(0, 0, 1920, 1080)};
    // Acts at once, without settle(). The left edge is pulled back to 1348, while the top stays at
    // 400 because the bottom, 800, still fits.
    controller->screensChanged();
    EXPECT_EQ(panel_->currentFrame, QRectF(1920 - 12 - 560, 400, 560, 400)) << "back on the screen that is left";

    screens_.clear();
    panel_->userMoves(QPointF(100, 100));
    controller->screensChanged();
    EXPECT_EQ(panel_->currentFrame, QRectF(100, 100, 560, 400)) << "no usable screen: the frame stays";

    screens_ = {QRectF(0, 0, 1920, 1080)};
    // The panel still stands at (100, 100) now. If the synchronisation that follows stored that
    // frame again, the reset would be undone and the panel would not return to (1348, 668).
    state_->reset();
    settle();
    EXPECT_EQ(panel_->currentFrame, QRectF(1920 - 12 - 560, 1080 - 12 - 400, 560, 400))
        << "after a reset the default place, not the old frame";
}

TEST_F(CompanionDesktopControllerTest, TheGateTurnsTheCompanionOffAndCloseRequestsHideIt) {
    auto controller = makeController();
    state_->show();
    controller->start();
    ASSERT_TRUE(panel_ && panel_->visible);
    // shouldClose answers false and hides the panel within the same call, so the next checks need
    // no settle().
    EXPECT_FALSE(panel_->shouldClose()) << "a close request never closes the panel";
    EXPECT_FALSE(panel_->visible);
    EXPECT_FALSE(preferences_.enabled()) << "it turns the companion off";
    EXPECT_EQ(panel_->closeCount, 0);

    // Without the companion feature a companion that was on is turned off at once.
    std::vector<FeatureRecord> records = {featureRecord("session.create")};
    // Lists session.create alone, so the model loaded next lacks the companion feature. Both files
    // have to be written before makeLoadedModel reads them.
    fixture_.write(PublicBuildConfigurationLoader::featureCatalogueFileName, documentText(featureCatalogueOf(records).toJSON()));
    fixture_.writeProfile();
    auto gated = fixture_.makeLoadedModel();
    CompanionDesktopController::Dependencies dependencies;
    FakePanel* gatedPanel = nullptr;
    dependencies.makePanel = [&gatedPanel] {
        auto panel = std::make_unique<FakePanel>();
        gatedPanel = panel.get();
        return panel;
    };
    dependencies.screenFrames = [this] { return screens_; };
    dependencies.privacyBoundaries = offTheBus();
    CompanionDesktopController gatedController(*gated, *reader_, *state_, std::move(dependencies));
    // The close request above turned the companion off; it is turned on again so that the gate has
    // something to turn off.
    state_->show();
    gatedController.start();
    EXPECT_FALSE(preferences_.enabled());
    EXPECT_EQ(gatedPanel, nullptr);
}

TEST_F(CompanionDesktopControllerTest, CarriesOutEachFocusRequestOnce) {
    auto controller = makeController();
    // Made first, so that the focus request has a session to name.
    const auto conversation = state_->ensureConversation(*model_);
    ASSERT_TRUE(conversation);
    state_->show();
    controller->start();
    state_->requestComposerFocus();
    settle();
    EXPECT_EQ(panel_->makeKeyCount, 1);
    const auto request = state_->windowState().composerFocusRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->sessionID, *conversation);
    EXPECT_FALSE(state_->focusRequestID()) << "consumed";
    // Any observed change would do here: it brings on another synchronisation, which must not find
    // the consumed request again.
    state_->setExpanded(true);
    settle();
    EXPECT_EQ(panel_->makeKeyCount, 1) << "not carried out again";
    state_->requestComposerFocus();
    settle();
    EXPECT_EQ(panel_->makeKeyCount, 2) << "a new one makes the visible panel key again";
}

TEST_F(CompanionDesktopControllerTest, APrivacyBoundaryEndsAnOpenCallAlsoWhileHidden) {
    auto controller = makeController();
    // Choice, conversation and mode are set up before the call is begun. The ASSERTs matter, since
    // a call that never opened would pass the last check as well.
    preferences_.setModelChoice(tinyChoice, CompanionCharacter::ploven);
    ASSERT_TRUE(state_->ensureConversation(*model_));
    ASSERT_TRUE(state_->selectInteractionMode(State::InteractionMode::call));
    ASSERT_TRUE(state_->beginCall(*model_));
    controller->start();
    EXPECT_FALSE(preferences_.enabled()) << "hidden";
    // Called directly in place of a signal, with the companion off and no panel on show: ending
    // the call must not depend on visibility.
    controller->stopVoiceForPrivacyBoundary();
    EXPECT_FALSE(state_->isCallOpen());
}

// Showing the panel makes its conversation; hidden before anything was put in it, the conversation
// leaves no session behind, and the next showing makes a new one. What the user put in it keeps it.
TEST_F(CompanionDesktopControllerTest, HidingLeavesNoConversationThatNothingWasPutIn) {
    // Each entry names a use and the action that performs it. The null action stands for no use
    // and also gives the expected result: the conversation survives exactly when there is an
    // action.
    const std::vector<std::pair<const char*, std::function<void(const UUID&)>>> uses{
        {"nothing", nullptr},
        {"a draft", [&](const UUID& id) { state_->windowState().setDraft("Unsent words", id); }},
        {"a new title", [&](const UUID& id) { model_->renameSession(id, "Trip ideas"); }},
        {"a turn",
         [&](const UUID& id) {
             // Works on a copy of the list, so the added turn reaches the model through
             // setSessions and not before.
             auto sessions = model_->sessions();
             for (auto& session : sessions) {
                 if (session.id != id) continue;
                 PLOVENTurn turn;
                 turn.role = PLOVENTurnRole::user;
                 turn.text = "hello";
                 turn.state = PLOVENTurnState::completed;
                 session.turns.push_back(turn);
             }
             model_->setSessions(std::move(sessions));
         }},
    };
    auto controller = makeController();
    controller->start();
    for (const auto& [use, apply] : uses) {
        SCOPED_TRACE(use);
        // The first toggle shows the panel and makes the conversation, the second hides it again.
        ASSERT_TRUE(state_->togglePresentation(*model_));
        settle();
        const auto conversation = state_->conversationID();
        ASSERT_TRUE(conversation && model_->session(conversation));
        if (apply) apply(*conversation);
        ASSERT_TRUE(state_->togglePresentation(*model_));
        settle();
        // Hiding is followed up in settle(), drain() then finishes the writes that this queued,
        // and the settle() after it runs what their completion brings on. Checked earlier, an
        // unused session could still be there.
        eventLoopTesting::runToCompletion([&] { return model_->persistence().drain(); });
        settle();
        EXPECT_EQ(model_->session(conversation).has_value(), apply != nullptr);
        EXPECT_EQ(state_->conversationID().has_value(), apply != nullptr);
        if (apply) {
            // Shown again it is the same conversation; the next use starts from an unused one.
            ASSERT_TRUE(state_->togglePresentation(*model_));
            EXPECT_EQ(state_->conversationID(), conversation);
            ASSERT_TRUE(state_->togglePresentation(*model_));
            // Leaves the used conversation behind, so the next entry does not begin with one that
            // already has content.
            ASSERT_TRUE(state_->newConversation(*model_));
            settle();
            EXPECT_TRUE(model_->session(conversation)) << "a new conversation deletes only an unused one";
            state_->windowState().setDraft("", *conversation);
        }
    }
    EXPECT_TRUE(model_->persistence().failures().empty());
}

// A conversation that an earlier run showed and left empty is deleted once the store has loaded, while
// the panel stays hidden.
TEST_F(CompanionDesktopControllerTest, AnUnusedConversationOfAnEarlierRunIsNotKept) {
    const auto earlier = state_->ensureConversation(*model_);
    ASSERT_TRUE(earlier);
    // The session has to be in the store before the next run is played, so the pending writes are
    // finished first.
    eventLoopTesting::runToCompletion([&] { return model_->persistence().drain(); });
    // Plays a restart by reading the state anew from the same file. It has to come before
    // makeController, which binds the controller to the state that exists at that moment.
    state_ = std::make_unique<State>(UserDefaults(defaultsFile()), preferences_);
    ASSERT_EQ(state_->conversationID(), earlier) << "the next run starts with the stored conversation";
    auto controller = makeController();
    // Nothing shows the panel in this test, so the deletion has to follow from starting the
    // controller alone.
    controller->start();
    settle();
    eventLoopTesting::runToCompletion([&] { return model_->persistence().drain(); });
    settle();
    EXPECT_FALSE(model_->session(earlier));
    EXPECT_FALSE(state_->conversationID());
    // A third State reads the file again, which proves that the identifier is gone from the stored
    // settings and not just from memory.
    EXPECT_FALSE(State(UserDefaults(defaultsFile()), preferences_).conversationID()) << "nor remembered";
}

TEST_F(CompanionDesktopControllerTest, HidingStopsAReadingOfTheGreetingOnly) {
    auto controller = makeController();
    ASSERT_TRUE(state_->ensureConversation(*model_));
    state_->show();
    controller->start();
    const auto greeting = state_->greetingSourceID();
    ASSERT_TRUE(greeting);
    // Started under the greeting's own source identifier, which is what sets it apart from the
    // reading of a message below.
    reader_->start(*greeting, "Hello, I am PLOVEN.", false);
    ASSERT_TRUE(reader_->activity().isReading(*greeting));
    state_->hide();
    settle();
    EXPECT_TRUE(reader_->activity().isIdle()) << "the greeting on show is no longer";

    // Shown once more so that the second half has a real hiding to follow; a panel already hidden
    // would prove nothing about message-1.
    state_->show();
    settle();
    reader_->start("message-1", "A message.", false);
    state_->hide();
    settle();
    EXPECT_TRUE(reader_->activity().isReading("message-1")) << "another reading goes on";
}

}  // namespace ploven::companionDesktopControllerTests
