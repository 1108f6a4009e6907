// The desktop companion's panel content offscreen: which branch and which pieces of the welcome panel
// show for the state, the character's click toggling the composer, and a drag moving the window and
// making the character run.
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopViewModel.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionPetDragHandle.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"

#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/CompanionDesktopViewTesting.hpp"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace ploven::companionDesktopViewTests {

using viewtest::centreOf;

namespace {

using namespace ploven::workspaceTesting;
using namespace ploven::catalogueTest;

// The view model works on the model, reader and state by reference, so it is declared last and
// destroyed first. preferences_ comes after fixture_ because its initialiser needs the fixture's
// folder, and before state_, which is built on it.
class CompanionDesktopViewTest : public ::testing::Test {
protected:
    CompanionDesktopViewTest() {
        model_ = fixture_.makeLoadedCompanionModel();
        state_ = std::make_unique<CompanionDesktopState>(UserDefaults(defaultsFile()), preferences_);
        // With empty dependencies the view model has no appearance coordinator, so no
        // reduced-motion setting reaches it and the waves expected in these tests can play.
        viewModel_ = std::make_unique<CompanionDesktopViewModel>(*model_, *reader_, *state_,
                                                                 CompanionDesktopViewModel::Dependencies{});
        preferences_.setEnabled(true);
    }

    std::filesystem::path defaultsFile() const { return fixture_.configurationFolder() / "companion.conf"; }

    // The compact panel's size unless told.
    std::unique_ptr<viewtest::ShownView> show(QSize size = QSize(560, 400)) {
        return viewtest::showCompanionDesktopView(*viewModel_, size);
    }

    WorkspaceFixture fixture_;
    std::unique_ptr<WorkspaceModel> model_;
    CompanionPreferences preferences_{UserDefaults(fixture_.configurationFolder() / "companion.conf")};
    std::unique_ptr<CompanionDesktopState> state_;
    readerTesting::ReaderFixture readerFixture_;
    std::unique_ptr<ReaderService> reader_ = readerFixture_.makeReader();
    std::unique_ptr<CompanionDesktopViewModel> viewModel_;
};

}  // namespace

// The state is opened up one flag at a time, from the character alone to a conversation, and each
// step also checks that pieces belonging to later steps are still hidden.
TEST_F(CompanionDesktopViewTest, TheWelcomePanelShowsWhatTheStateAsksFor) {
    // Twice the default height of 400, since the greeting and the start bar have to fit along with
    // the character.
    auto view = show(QSize(560, 800));
    ASSERT_NE(view->root(), nullptr);
    EXPECT_EQ(viewModel_->branch(), "welcome");
    EXPECT_TRUE(view->isShown("companion-character-controls"));
    // At the standard size s is 240, so the controls are 240 + 120 = 360 wide.
    EXPECT_NEAR(view->item("companion-character-controls")->width(), 360, 0.01) << "standard: s + 120";
    EXPECT_FALSE(view->isShown("companion-welcome-greeting"));
    EXPECT_FALSE(view->isShown("companion-start-chat-bar"));
    EXPECT_FALSE(view->isShown("companion-exit-ploven"));
    EXPECT_FALSE(viewModel_->motionEventID().isEmpty()) << "it waves as it appears";

    // Expansion and the composer are separate flags: expanding brings the greeting, while the
    // start bar waits for the composer.
    state_->setExpanded(true);
    view->settle();
    EXPECT_TRUE(view->isShown("companion-welcome-greeting"));
    EXPECT_TRUE(view->item("companion-welcome-greeting-text")->property("text").toString().startsWith("Hello,"));
    EXPECT_FALSE(view->isShown("companion-start-chat-bar"));

    state_->setComposerVisible(true);
    view->settle();
    EXPECT_TRUE(view->isShown("companion-start-chat-bar"));
    EXPECT_TRUE(view->isShown("companion-exit-ploven"));
    EXPECT_TRUE(view->isShown("companion-show-session-window"));
    view->snapshot("companion-desktop-welcome");

    // A selected id of no session still shows the welcome panel, in a new presentation.
    state_->windowState().setSelectedSessionID(UUID::random());
    view->settle();
    EXPECT_EQ(viewModel_->branch(), "welcome");
    // The change of selection began a new presentation, so the composer is asked for again before
    // the start button inside it is clicked.
    state_->setComposerVisible(true);
    view->settle();

    view->click("companion-start-chat");
    // The conversation is made by the click itself. Should that fail, the model's own error
    // message is printed with the failure.
    EXPECT_TRUE(state_->conversationID()) << model_->errorMessage().value_or("no error");
    EXPECT_EQ(viewModel_->branch(), "conversation");
    EXPECT_TRUE(view->isShown("companion-surface"));
    EXPECT_TRUE(state_->focusRequestID()) << "the new conversation's composer is to take the focus";
}

TEST_F(CompanionDesktopViewTest, AClickOnTheCharacterWavesAndTogglesTheComposerOneIntervalLater) {
    auto view = show();
    ASSERT_NE(view->root(), nullptr);
    // The id of the wave played on appearing is kept because the animation's name could not tell
    // that wave from the one the click asks for.
    const QString greetingWave = viewModel_->motionEventID();
    view->click("companion-drag-handle");
    EXPECT_FALSE(state_->isComposerVisible()) << "nothing at the release itself";
    // The toggle comes through the event loop after the click interval, so it is awaited; until
    // then the click could still turn into a double click.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return state_->isComposerVisible(); }));
    EXPECT_NE(viewModel_->motionEventID(), greetingWave);
    EXPECT_EQ(viewModel_->motionEventAnimation(), "waving");
}

TEST_F(CompanionDesktopViewTest, ADragMovesTheWindowAndTheCharacterRunsThatWay) {
    auto view = show();
    ASSERT_NE(view->root(), nullptr);
    // The cast also confirms that the item under this name is the C++ drag handle, the type that
    // moves the window.
    auto* handle = qobject_cast<CompanionPetDragHandle*>(view->item("companion-drag-handle"));
    ASSERT_NE(handle, nullptr);
    QQuickWindow* window = view->window();
    // Clear of the screen's edges, which a drag does not pass.
    window->setPosition(300, 300);
    view->settle();
    // Read back after settling and not assumed to be (300, 300), since the platform may place the
    // window elsewhere.
    const QPoint start = window->position();
    const QPoint centre = centreOf(handle);
    QTest::mousePress(window, Qt::LeftButton, {}, centre);
    // Positions are relative to the window, which itself moves during the drag. The check below
    // therefore asks for a move to the left and not for exactly 40 points.
    QTest::mouseMove(window, centre - QPoint(40, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, centre - QPoint(40, 0));
    view->settle();
    EXPECT_LT(window->position().x(), start.x()) << "the window followed the pointer";
    // The pointer went 40 points to the left, and the run has to face the same way.
    EXPECT_EQ(viewModel_->motionEventAnimation(), "runningLeft");
    EXPECT_FALSE(state_->isComposerVisible()) << "a drag is no click";
}

// These are static functions of plain values, so the rules behind the panel are checked here
// without a window, a model or an event loop.
TEST(CompanionDesktopViewPresentation, BranchesSizesAttentionAndSaveTexts) {
    using P = CompanionDesktopViewPresentation;
    using Mode = CompanionDesktopState::InteractionMode;
    // The second argument says whether there is a conversation. It decides between conversation
    // and welcome in messages mode; in call mode the call is shown.
    EXPECT_EQ(P::branch(Mode::call, true), P::Branch::call);
    EXPECT_EQ(P::branch(Mode::messages, true), P::Branch::conversation);
    EXPECT_EQ(P::branch(Mode::messages, false), P::Branch::welcome);
    // Each width is the character's size plus 120, so the sizes behind them are 203.08, 240 and
    // 258.46. The expected numbers are rounded to two decimals, hence the tolerance of 0.005.
    EXPECT_NEAR(P::characterControlsWidth(CompanionSize::compact), 323.08, 0.005);
    EXPECT_NEAR(P::characterControlsWidth(CompanionSize::standard), 360, 0.005);
    EXPECT_NEAR(P::characterControlsWidth(CompanionSize::large), 378.46, 0.005);

    // Three sources are set at once, so the result shows their order: the end of a call comes
    // before an error and a fallback notice, and the dictation error added next comes before them
    // all.
    P::AttentionSources sources{.callEndReason = "ended", .errorMessage = "error", .fallbackNotice = "fallback"};
    EXPECT_EQ(P::compactAttention(sources), "ended");
    sources.dictationError = "microphone";
    EXPECT_EQ(P::compactAttention(sources), "microphone");
    sources.repliesOrComposerVisible = true;
    EXPECT_FALSE(P::compactAttention(sources)) << "the panel shows its notices itself";
    // With no first message the second is chosen, although a third is present.
    EXPECT_EQ(P::applicationNotice(std::nullopt, "configuration", "fallback"), "configuration");

    using Save = CompanionDesktopState::CallSaveState;
    EXPECT_FALSE(P::saveStatusText(Save::idle, std::nullopt));
    EXPECT_EQ(P::saveStatusText(Save::saving, std::nullopt), "Saving voice chat…");
    EXPECT_EQ(P::saveStatusText(Save::saved, std::nullopt), "Voice chat saved");
    EXPECT_EQ(P::saveStatusText(Save::failed, std::nullopt), "Voice chat saving could not be confirmed.");
    // A failure that brings its own text shows that text in place of the general sentence above.
    EXPECT_EQ(P::saveStatusText(Save::failed, "disk full"), "disk full");
}

}  // namespace ploven::companionDesktopViewTests
