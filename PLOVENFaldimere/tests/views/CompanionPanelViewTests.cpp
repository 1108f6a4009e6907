// The companion's panel on its conversation offscreen, over scripted session workers: the model picker
// and the actions in the input bar's options, a sent message whose reply grows the bubble up to its
// limit, reading the reply aloud, the options menu, the notice, the voice-chat button and reduced
// motion.
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopViewModel.hpp"
#include "PLOVENFaldimere/CompanionSprites/VeskSpriteView.hpp"
#include "PLOVENFaldimere/Foundation/QtValues.hpp"

#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Reader/ReaderTestSupport.hpp"
#include "PLOVENFaldimere/tests/VoiceInput/CompanionVoiceTestSupport.hpp"
#include "PLOVENFaldimere/tests/Workspace/WorkspaceSendingTestSupport.hpp"
#include "PLOVENFaldimere/tests/views/CompanionDesktopViewTesting.hpp"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace ploven::companionPanelViewTests {

using viewtest::centreOf;

namespace {

using namespace ploven::workspaceTesting;
using eventLoopTesting::spinUntil;
using State = CompanionDesktopState;

// The companion shown on its conversation, whose model is CM-A, with the composer and the replies
// showing in the expanded panel; voice input over a scripted recogniser.
class CompanionPanelViewTest : public ::testing::Test {
protected:
    CompanionPanelViewTest() {
        readers_.driver->installed = {readerTesting::voice("daniel", "Daniel", "en-GB")};
        reader_ = readers_.makeReader();
        preferences_.setModelChoice(CompanionModelChoice{"CM-A", catalogueTest::revisionA}, CompanionCharacter::ploven);
        state_ = std::make_unique<State>(UserDefaults(w_.fixture.configurationFolder() / "companion.conf"), preferences_,
                                         std::make_unique<CompanionVoiceConversation>(std::make_unique<CompanionVoiceInput>(
                                             driver_, CompanionVoiceConversation::maximumRecordingDuration,
                                             CompanionVoiceEndpointPolicy::standard())));
        state_->show();
        conversation_ = *state_->newConversation(*w_.model);
        state_->setExpanded(true);
        state_->setComposerVisible(true);
    }
    ~CompanionPanelViewTest() override {
        state_->voice().endPresentation();
        for (auto& [id, worker] : w_.runtime.workers) {
            for (auto& generation : worker->generations) generation.continuation.finish();
        }
        eventLoopTesting::spinFor(std::chrono::milliseconds(20));
    }

    void makeViewModel() {
        viewModel_ = std::make_unique<CompanionDesktopViewModel>(
            *w_.model, *reader_, *state_,
            CompanionDesktopViewModel::Dependencies{.personalisation = w_.preferences.get(), .appearance = &appearance_});
    }

    std::unique_ptr<viewtest::ShownView> show() {
        if (!viewModel_) makeViewModel();
        return viewtest::showCompanionDesktopView(*viewModel_, QSize(560, 800), &appearance_);
    }

    // The stream of the conversation's latest generation, once it has started.
    EventStream<RuntimeEvent>::Continuation& generation() {
        const auto started = [&] {
            return w_.runtime.workers.contains(conversation_) && !w_.runtime.worker(conversation_).generations.empty();
        };
        if (!spinUntil(started)) throw std::runtime_error("no generation started");
        return w_.runtime.worker(conversation_).generations.back().continuation;
    }
    RuntimeEvent event(RuntimeEventKind kind, std::optional<std::string> text = std::nullopt) {
        RuntimeEvent result = runtimeTesting::FakeRuntimeServing::answer(kind);
        result.requestID = w_.runtime.worker(conversation_).generations.back().arguments.requestID;
        result.text = std::move(text);
        return result;
    }
    // Types the message into the panel's composer and sends it with Return.
    void sendThroughPanel(viewtest::ShownView& view, const QString& text) {
        view.type("message-composer", text);
        QTest::keyClick(view.window(), Qt::Key_Return);
    }
    double feedbackHeight(viewtest::ShownView& view) {
        view.settle();
        return view.item("companion-feedback")->height();
    }

    SendingWorkspace w_{{}, {"session.voiceInput"}};
    CompanionPreferences preferences_{UserDefaults(w_.fixture.configurationFolder() / "companion.conf")};
    std::shared_ptr<companionVoiceTesting::ScriptedDriver> driver_ = std::make_shared<companionVoiceTesting::ScriptedDriver>();
    std::unique_ptr<State> state_;
    readerTesting::ReaderFixture readers_;
    std::unique_ptr<ReaderService> reader_;
    // Carries the desktop's reduce-motion setting to the view model and the sprite's environment.
    PLOVENAppearanceCoordinator appearance_{std::make_shared<UserDefaults>(w_.fixture.configurationFolder() / "appearance.conf")};
    std::unique_ptr<CompanionDesktopViewModel> viewModel_;
    UUID conversation_;
};

}  // namespace

// The options hold the actions row and the model picker; another model goes to the conversation, a
// message is sent with it, and its reply grows the bubble until it scrolls inside its limit.
TEST_F(CompanionPanelViewTest, PickAModelSendAndTheBubbleGrowsToItsLimit) {
    auto view = show();
    ASSERT_NE(view->root(), nullptr);
    ASSERT_EQ(viewModel_->branch(), "conversation");

    view->click("companion-composer-options");
    ASSERT_TRUE(view->isShown("companion-actions-row"));
    EXPECT_TRUE(view->isShown("companion-new-conversation"));
    EXPECT_TRUE(view->isShown("companion-desktop-options"));
    EXPECT_TRUE(view->isShown("companion-composer-details"));
    QQuickItem* picker = view->item("companion-message-model-picker");
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isEnabled());
    const QVariantList entries = viewModel_->modelPicker()->items();
    const auto cmB = std::ranges::find_if(entries, [](const QVariant& entry) {
        return entry.toMap().value("title").toString().contains("CM-B");
    });
    ASSERT_NE(cmB, entries.end());
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, static_cast<int>(cmB - entries.begin())));
    view->settle();
    EXPECT_EQ(preferences_.modelChoice(CompanionCharacter::ploven)->id, "CM-B");
    EXPECT_EQ(w_.model->session(conversation_)->selectedModelID, "CM-B") << "the conversation follows the choice";
    view->snapshot("companion-panel-options");

    // The responses toggle in the row hides and shows the bubble.
    view->click("companion-responses-toggle");
    EXPECT_FALSE(state_->isExpanded());
    EXPECT_EQ(viewModel_->responsesToggleLabel(), "Show reply");
    EXPECT_EQ(viewModel_->responsesToggleHelp(), QString::fromUtf8("Show PLOVEN’s reply"));
    view->click("companion-responses-toggle");
    EXPECT_TRUE(state_->isExpanded());
    viewModel_->sessionView()->companion()->setCompanionDetailsPresented(false);
    view->settle();

    const double greetingHeight = feedbackHeight(*view);
    EXPECT_GE(greetingHeight, 52);
    view->type("message-composer", "Name a grey cat");
    QTest::keyClick(view->window(), Qt::Key_Return);
    auto& feed = generation();
    EXPECT_EQ(w_.runtime.worker(conversation_).generations.back().arguments.modelID, "CM-B");

    feed.yield(event(RuntimeEventKind::token, "Pebble."));
    ASSERT_TRUE(spinUntil([&] {
        QQuickItem* reply = view->findItem("companion-reply-text");
        return reply && reply->property("text").toString() == "Pebble.";
    }));
    const double oneLine = feedbackHeight(*view);
    EXPECT_EQ(oneLine, 52) << "short content keeps the smallest area";

    std::string story = "Pebble.";
    for (int line = 0; line < 40; ++line) story += " Ash suits a quick cat and Smokey a sleepy one.";
    feed.yield(event(RuntimeEventKind::token, story.substr(7)));
    ASSERT_TRUE(spinUntil([&] { return feedbackHeight(*view) >= 280; }));
    EXPECT_EQ(feedbackHeight(*view), 280) << "longer content scrolls inside the limit";
    feed.yield(event(RuntimeEventKind::completed));
    ASSERT_TRUE(spinUntil([&] { return w_.isIdle(); }));
    view->snapshot("companion-panel-long-reply");

    // Read aloud from the bubble: the reader speaks the reply.
    view->click("companion-speak-reply");
    ASSERT_TRUE(spinUntil([&] { return !readers_.driver->spokenTexts().empty(); }));
    EXPECT_TRUE(readers_.driver->spokenTexts().front().starts_with("Pebble."));
}

// A reply that completes plays the review reaction once, whatever changes after; the options menu
// reads it aloud and stops it; a failed reply plays the failed reaction.
TEST_F(CompanionPanelViewTest, AnEndedReplyReactsOnceAndTheMenuReadsItAloud) {
    w_.withoutFallbackModels();
    auto view = show();
    ASSERT_NE(view->root(), nullptr);
    const QString wave = viewModel_->motionEventID();
    EXPECT_FALSE(viewModel_->presentation()->canReadLatest()) << "nothing new to read yet";

    sendThroughPanel(*view, "Name a grey cat");
    auto& feed = generation();
    feed.yield(event(RuntimeEventKind::generationStarted));
    feed.yield(event(RuntimeEventKind::token, "Pebble."));
    ASSERT_TRUE(spinUntil([&] { return viewModel_->presentation()->status() == "Generating response"; }));
    EXPECT_TRUE(viewModel_->presentation()->showsStatus());
    EXPECT_EQ(viewModel_->motionEventID(), wave) << "no reaction while the request runs";
    feed.yield(event(RuntimeEventKind::completed));
    ASSERT_TRUE(spinUntil([&] { return viewModel_->motionEventAnimation() == "review"; }));
    const QString review = viewModel_->motionEventID();
    EXPECT_NE(review, wave);
    EXPECT_EQ(viewModel_->presentation()->spriteAnimation(), "idle") << "the reaction plays only as a one-shot motion";

    view->click("companion-composer-options");
    view->click("companion-desktop-options");
    ASSERT_TRUE(view->isShown("companion-read-latest"));
    EXPECT_TRUE(view->item("companion-read-latest")->isEnabled());
    EXPECT_FALSE(view->isShown("companion-stop-reading"));
    view->click("companion-read-latest");
    ASSERT_TRUE(spinUntil([&] { return !readers_.driver->spokenTexts().empty(); }));
    EXPECT_EQ(readers_.driver->spokenTexts().front(), "Pebble.");
    ASSERT_TRUE(spinUntil([&] { return viewModel_->presentation()->status() == "Reading aloud"; }));
    EXPECT_EQ(viewModel_->motionEventID(), review) << "reading the same reply plays no second reaction";

    view->click("companion-desktop-options");
    ASSERT_TRUE(view->isShown("companion-stop-reading"));
    EXPECT_TRUE(view->isShown("companion-pause-resume-menu"));
    EXPECT_FALSE(view->isShown("companion-read-latest"));
    view->snapshot("companion-panel-reading-menu");
    view->click("companion-stop-reading");
    EXPECT_TRUE(reader_->activity().isIdle());
    viewModel_->sessionView()->companion()->setCompanionDetailsPresented(false);
    view->settle();

    sendThroughPanel(*view, "And a black one?");
    auto& second = generation();
    second.yield(event(RuntimeEventKind::generationStarted));
    second.yield(event(RuntimeEventKind::failed, "The model stopped."));
    ASSERT_TRUE(spinUntil([&] { return viewModel_->motionEventAnimation() == "failed"; }));
    EXPECT_NE(viewModel_->motionEventID(), review);
}

// The options menu acts for the session it was opened on; Hide turns the companion off; the notice
// dismisses one message at a time.
TEST_F(CompanionPanelViewTest, TheOptionsMenuAndTheNotice) {
    std::vector<std::optional<UUID>> opened;
    state_->openWorkspaceHandler = [&](const std::optional<UUID>& id) { opened.push_back(id); };
    int settingsOpened = 0;
    state_->openSettingsHandler = [&] { ++settingsOpened; };
    auto view = show();
    ASSERT_NE(view->root(), nullptr);

    w_.model->setErrorMessage("The model could not load.");
    w_.model->setFallbackNoticeMessage("The Fallback model answers instead.");
    view->settle();
    view->click("companion-composer-options");
    ASSERT_TRUE(view->isShown("companion-application-notice"));
    EXPECT_EQ(view->item("companion-application-notice-message")->property("text").toString(), "The model could not load.");
    view->snapshot("companion-panel-notice");
    view->click("companion-application-notice-dismiss");
    EXPECT_FALSE(w_.model->errorMessage());
    EXPECT_EQ(view->item("companion-application-notice-message")->property("text").toString(),
              "The Fallback model answers instead.")
        << "the notice behind shows next";
    view->click("companion-application-notice-open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.back(), conversation_);

    view->click("companion-desktop-options");
    ASSERT_TRUE(view->isShown("companion-options-settings"));
    view->click("companion-options-settings");
    EXPECT_EQ(settingsOpened, 1);
    view->click("companion-desktop-options");
    view->click("companion-options-hide");
    EXPECT_FALSE(preferences_.enabled());

    viewModel_->captureOptions();
    viewModel_->openCapturedSession();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened.back(), conversation_);
    // Drawn for this conversation, clicked once another is selected: nothing.
    viewModel_->captureOptions();
    state_->windowState().setSelectedSessionID(w_.sessionID);
    viewModel_->openCapturedSession();
    EXPECT_EQ(opened.size(), 2u);
}

// The voice-chat button starts a call; while a call cannot start it is disabled and says why, and a
// start refused at the click keeps the reason and leaves the panel with the messages.
TEST_F(CompanionPanelViewTest, TheVoiceChatButtonStartsACallOrSaysWhyNot) {
    auto view = show();
    ASSERT_NE(view->root(), nullptr);
    QQuickItem* button = view->item("companion-start-voice-chat");
    ASSERT_TRUE(button->isVisible());
    EXPECT_TRUE(button->isEnabled()) << viewModel_->voiceChatIssue().toStdString();
    EXPECT_EQ(viewModel_->voiceChatHint(), "Start a hands-free conversation");

    preferences_.setModelChoice(std::nullopt, CompanionCharacter::ploven);
    view->settle();
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(viewModel_->voiceChatIssue().isEmpty());
    EXPECT_EQ(viewModel_->voiceChatHint(), viewModel_->voiceChatIssue());
    viewModel_->startVoiceChat();
    EXPECT_EQ(toQString(state_->callController().endReason()), viewModel_->voiceChatIssue());
    EXPECT_EQ(state_->mode(), State::InteractionMode::messages);
    EXPECT_FALSE(state_->isCallOpen());
    view->settle();
    EXPECT_TRUE(view->isShown("companion-voice-chat-end-reason")) << "the summary under the input bar says why";

    preferences_.setModelChoice(CompanionModelChoice{"CM-A", catalogueTest::revisionA}, CompanionCharacter::ploven);
    view->settle();
    ASSERT_TRUE(button->isEnabled()) << viewModel_->voiceChatIssue().toStdString();
    view->click("companion-start-voice-chat");
    EXPECT_EQ(state_->mode(), State::InteractionMode::call);
    EXPECT_TRUE(state_->isCallOpen());
    view->settle();
    EXPECT_EQ(viewModel_->branch(), "call");
    EXPECT_TRUE(view->isShown("companion-call-surface"));
    EXPECT_FALSE(view->isShown("companion-start-voice-chat")) << "the call's character has no voice-chat button";
    EXPECT_FALSE(view->isShown("companion-exit-ploven"));
    viewModel_->startVoiceChat();
    EXPECT_TRUE(state_->isCallOpen()) << "nothing while a call is open";
    state_->callController().end(*w_.model, *state_);
}

// In the compact form, where nothing but the character shows, a voice chat whose microphone cannot start
// opens the panel's composer with the reason above it, where before the click did nothing to be seen; the
// panel is then as the user can close it again.
TEST_F(CompanionPanelViewTest, AVoiceChatThatCannotStartSaysWhyInTheCompactForm) {
    state_->setExpanded(false);
    state_->setComposerVisible(false);
    driver_->startError = "No microphone is available.";
    auto view = show();
    ASSERT_NE(view->root(), nullptr);
    ASSERT_TRUE(view->isShown("companion-start-voice-chat"));
    view->click("companion-start-voice-chat");
    ASSERT_TRUE(spinUntil([&] { return !state_->isCallOpen() && state_->callController().endReason(); }));
    view->settle();
    EXPECT_EQ(state_->mode(), State::InteractionMode::messages);
    ASSERT_TRUE(spinUntil([&] { return view->isShown("companion-voice-chat-end-reason"); }))
        << "the reason is not shown";
    EXPECT_TRUE(view->isShown("message-composer"));
    state_->toggleComposerVisibility();
    view->settle();
    EXPECT_FALSE(state_->isComposerVisible()) << "closed again, the panel stays closed";
}

// The character's buttons name themselves once the pointer has rested on them, the session window's
// caption clear of the buttons stacked above it.
TEST_F(CompanionPanelViewTest, TheCharactersButtonsNameThemselvesAfterTheHoverDelay) {
    auto view = show();
    ASSERT_NE(view->root(), nullptr);
    const auto centre = [&](const QString& name) { return centreOf(view->item(name)); };
    const QString sessions = "companion-show-session-window-hover-label";
    QElapsedTimer rested;
    rested.start();
    QTest::mouseMove(view->window(), centre("companion-show-session-window"));
    ASSERT_TRUE(spinUntil([&] { return view->isShown(sessions); }));
    EXPECT_GE(rested.elapsed(), 345);
    QQuickItem* caption = view->item(sessions);
    QQuickItem* exit = view->item("companion-exit-ploven");
    const double captionBottom = caption->mapToScene(QPointF(0, caption->height())).y();
    EXPECT_LE(captionBottom, exit->mapToScene(QPointF(0, 0)).y()) << "above the exit and settings buttons";

    const QString voiceChat = "companion-start-voice-chat-hover-label";
    QTest::mouseMove(view->window(), centre("companion-start-voice-chat"));
    view->settle();
    EXPECT_FALSE(view->isShown(sessions)) << "the pointer left";
    ASSERT_TRUE(spinUntil([&] { return view->isShown(voiceChat); }));
    view->snapshot("companion-panel-hover-label");
}

// With reduced motion on the desktop, a click still toggles the composer but sets no motion, and the
// sprite keeps still; the same with the character's animations off.
TEST_F(CompanionPanelViewTest, ReducedMotionOrAnimationsOffKeepTheCharacterStill) {
    appearance_.setReduceMotion(true);
    state_->setExpanded(false);
    state_->setComposerVisible(false);
    auto view = show();
    ASSERT_NE(view->root(), nullptr);
    EXPECT_TRUE(viewModel_->motionEventID().isEmpty()) << "no wave as it appears";
    EXPECT_FALSE(viewModel_->isSpriteAnimating());
    auto* sprite = qobject_cast<VeskSpriteView*>(view->item("companion-desktop-sprite"));
    ASSERT_NE(sprite, nullptr);
    sprite->requestMotion(QStringLiteral("jumping"), false);
    view->settle();
    EXPECT_FALSE(sprite->motion().activeEvent()) << "the sprite itself keeps still";
    view->click("companion-drag-handle");
    ASSERT_TRUE(spinUntil([&] { return state_->isComposerVisible(); }));
    EXPECT_TRUE(viewModel_->motionEventID().isEmpty());

    view.reset();
    viewModel_.reset();
    appearance_.setReduceMotion(false);
    preferences_.setAnimationsEnabled(false, CompanionCharacter::ploven);
    view = show();
    EXPECT_FALSE(viewModel_->isSpriteAnimating());
    viewModel_->characterDoubleClicked();
    EXPECT_TRUE(viewModel_->motionEventID().isEmpty());
    EXPECT_FALSE(state_->isComposerVisible()) << "the double click toggled the composer";
}

}  // namespace ploven::companionPanelViewTests
