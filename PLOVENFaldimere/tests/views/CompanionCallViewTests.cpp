// The companion's voice-call surface offscreen: the status line and the transcript bubble follow the
// conversation, and the end button ends the call.
#include "PLOVENFaldimere/CompanionDesktop/CompanionCallViewModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/VoiceInput/CompanionVoiceTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace ploven::companionCallViewTests {
namespace {

using namespace ploven::workspaceTesting;
using companionVoiceTesting::ScriptedDriver;
using Phase = CompanionVoiceConversation::ConversationPhase;

// The scene takes the view model as a required property, so it has to arrive with the initial
// properties that show() passes; without it the root is not created. The character is a plain
// circle (radius 60 on a 120-point square), which keeps the sprite and its animation out of these
// tests.
constexpr const char* surface = R"(
    import QtQuick
    import PLOVEN.Faldimere.Theme
    import PLOVEN.Faldimere.CompanionDesktop
    Item {
        id: root
        required property CompanionCallViewModel call
        PLOVENThemeEnvironment { id: environment }
        Rectangle { anchors.fill: parent; color: environment.theme.canvas }
        CompanionCallView {
            anchors.fill: parent
            environment: environment
            call: root.call
            character: Component { Rectangle { implicitWidth: 120; implicitHeight: 120; radius: 60; color: environment.theme.accent } }
        }
    })";

// Declaration order matters here. fixture_ comes before preferences_, whose initialiser reads the
// fixture's folder, and call_ comes last, so it is destroyed before the model, reader and state it
// was built on.
class CompanionCallViewTest : public ::testing::Test {
protected:
    // The default member initialisers have all run when this body starts, so driver_, preferences_
    // and even reader_, declared after state_, are ready for use. The voice input sits on the
    // scripted driver, so a test supplies the recognised words itself through say().
    CompanionCallViewTest() {
        model_ = fixture_.makeLoadedCompanionModel();
        state_ = std::make_unique<CompanionDesktopState>(
            UserDefaults(fixture_.configurationFolder() / "companion.conf"), preferences_,
            std::make_unique<CompanionVoiceConversation>(std::make_unique<CompanionVoiceInput>(
                driver_, CompanionVoiceConversation::maximumRecordingDuration, CompanionVoiceEndpointPolicy::standard())));
        preferences_.setEnabled(true);
        call_ = std::make_unique<CompanionCallViewModel>(*model_, *reader_, *state_);
    }
    // The body of a destructor runs before any member goes. Ending the presentation here and
    // spinning the event loop for 5 ms lets work that is already queued run while the state,
    // reader and view model still exist.
    ~CompanionCallViewTest() override {
        state_->voice().endPresentation();
        eventLoopTesting::spinFor(std::chrono::milliseconds(5));
    }

    // The scene gets a bare pointer to call_, which the fixture keeps owning. A test holds the
    // returned view in a local variable, so the window is gone before the fixture is torn down.
    std::unique_ptr<viewtest::ShownView> show() {
        return std::make_unique<viewtest::ShownView>(QByteArray(surface), QVariantMap{{"call", QVariant::fromValue(call_.get())}},
                                                     QSize(420, 520));
    }

    WorkspaceFixture fixture_;
    std::unique_ptr<WorkspaceModel> model_;
    CompanionPreferences preferences_{UserDefaults(fixture_.configurationFolder() / "companion.conf")};
    std::shared_ptr<ScriptedDriver> driver_ = std::make_shared<ScriptedDriver>();
    std::unique_ptr<CompanionDesktopState> state_;
    readerTesting::ReaderFixture readerFixture_;
    std::unique_ptr<ReaderService> reader_ = readerFixture_.makeReader();
    std::unique_ptr<CompanionCallViewModel> call_;
};

}  // namespace

// One conversation is walked through not started, listening and paused, and then the transcript is
// switched off. Each stage checks the view model's texts together with the items drawn from them,
// so a binding that stops updating shows up as a mismatch between the two.
TEST_F(CompanionCallViewTest, TheStatusAndTranscriptFollowTheConversation) {
    // The transcript is switched on first, so that the hidden bubble checked below comes from
    // there being no words yet and not from the preference.
    preferences_.setShowsVoiceChatTranscript(true, CompanionCharacter::ploven);
    auto view = show();
    ASSERT_NE(view->root(), nullptr);
    EXPECT_EQ(call_->statusText(), "Voice chat ended");
    EXPECT_FALSE(view->item("companion-voice-chat-transcript")->isVisible()) << "nothing to show";
    EXPECT_FALSE(view->item("companion-pause-voice-chat")->isEnabled());
    EXPECT_TRUE(view->item("companion-end-voice-chat")->isEnabled());

    // The session needs no more than an id: the context and the snapshot callback both carry the
    // same one, and so describe the same conversation.
    PLOVENSession session;
    session.id = UUID::random();
    const CompanionVoiceConversation::Context context{session.id, CompanionCharacter::ploven, std::nullopt, "en-US"};
    // The snapshot callback holds its own copy of the session. The last two callbacks do nothing,
    // which is enough because this test never sends the spoken turn.
    state_->voice().startConversation(
        context, *reader_, true, [] { return true; },
        [session] { return CompanionVoiceConversation::ConversationSnapshot{session, std::nullopt, std::nullopt, true, false}; },
        [](const std::string&, const UUID&) {}, [](const UUID&) {});
    // Listening is reached through the event loop and not within startConversation, so the phase
    // is awaited before the driver is given any words.
    ASSERT_TRUE(eventLoopTesting::spinUntil([&] { return state_->voice().conversationPhase() == Phase::listening; }));
    driver_->say(CompanionVoiceInputEvent::transcript("what is the weather like today"));
    view->settle();
    view->snapshot("companion-call-listening");
    EXPECT_EQ(call_->statusText(), "Listening");
    EXPECT_TRUE(call_->isRecording());
    EXPECT_TRUE(view->item("companion-voice-chat-transcript")->isVisible());
    EXPECT_EQ(call_->captionSpeaker(), "You");
    EXPECT_TRUE(view->item("companion-send-spoken-turn")->isEnabled());

    view->click("companion-pause-voice-chat");
    view->settle();
    view->snapshot("companion-call-paused");
    EXPECT_EQ(call_->statusText(), "Paused");
    EXPECT_EQ(call_->statusIcon(), "pause-fill");
    // After the click the button is known by its resume name. findItem is asked for the old name
    // because its absence is the expected result.
    EXPECT_FALSE(view->findItem("companion-pause-voice-chat"));
    EXPECT_TRUE(view->item("companion-resume-voice-chat")->isEnabled());
    EXPECT_FALSE(view->item("companion-send-spoken-turn")->isEnabled());

    // The preference changes while the view is on screen and the conversation stays as it was, so
    // the bubble has to follow the setting live and not just read it when created.
    preferences_.setShowsVoiceChatTranscript(false, CompanionCharacter::ploven);
    view->settle();
    EXPECT_FALSE(view->item("companion-voice-chat-transcript")->isVisible()) << "transcript switched off";
}

// The status column takes the bar's free width, so the send, pause and end buttons sit together, 12
// points apart, at the bar's trailing end at any panel width.
TEST_F(CompanionCallViewTest, TheButtonsSitTogetherAtTheBarsTrailingEnd) {
    // No conversation is started, so the bar is measured in its ended state, where the middle
    // button still bears its pause name.
    auto view = show();
    ASSERT_NE(view->root(), nullptr);
    // The same window is resized, so the second round also covers a new layout of existing items.
    // The expected gaps are equal at both widths, so whatever the bar gains must go into an item's
    // width and not into a space between items.
    for (const int width : {420, 560}) {
        view->window()->resize(width, 520);
        view->settle();
        // Gives an item's left and right edges in the bar's coordinates, so that items with
        // different parents can be compared. An item starting at 16 with a width of 200 gives the
        // pair 16 and 216. The lookup is made anew for each call, after the layout has settled.
        const auto span = [&](const char* name) {
            QQuickItem* item = view->item(QString::fromLatin1(name));
            const QPointF left = item->mapToItem(view->item("companion-voice-chat-controls"), QPointF(0, 0));
            return std::pair{left.x(), left.x() + item->width()};
        };
        const double barWidth = view->item("companion-voice-chat-controls")->width();
        const auto [statusLeft, statusRight] = span("companion-call-status-column");
        const auto [sendLeft, sendRight] = span("companion-send-spoken-turn");
        const auto [pauseLeft, pauseRight] = span("companion-pause-voice-chat");
        const auto [endLeft, endRight] = span("companion-end-voice-chat");
        // Half a point of tolerance allows for fractional layout positions, and the streamed width
        // tells which round failed.
        EXPECT_NEAR(statusLeft, 16, 0.5) << width;
        EXPECT_NEAR(sendLeft - statusRight, 12, 0.5) << width;
        EXPECT_NEAR(pauseLeft - sendRight, 12, 0.5) << width;
        EXPECT_NEAR(endLeft - pauseRight, 12, 0.5) << width;
        // The trailing margin is measured from the bar's far edge: in a bar 400 points wide the
        // end button would have to finish at 394.
        EXPECT_NEAR(barWidth - endRight, 6, 0.5) << width;
    }
    view->snapshot("companion-call-bar");
}

}  // namespace ploven::companionCallViewTests
