// The desktop companion's panel over the real application object, offscreen: the character's double
// click while the desktop's motion setting changes, the panel hidden from its options menu and shown
// again, what is left on screen after that hide, its settings button and a drag past the screen's edge.
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopController.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopPanel.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopViewModel.hpp"
#include "PLOVENFaldimere/DesktopSession/DesktopReduceMotion.hpp"
#include "PLOVENFaldimere/SessionView/CompanionSurfaceViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/tests/views/SettingsWindowTesting.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace ploven::companionApplicationViewTests {

using viewtest::centreOf;
using namespace ploven::workspaceTesting;
using eventLoopTesting::spinFor;
using eventLoopTesting::spinUntil;
using viewtest::findInWindow;

namespace {

bool isShown(QQuickItem* item) { return item && item->isVisible() && item->width() > 0 && item->height() > 0; }

}  // namespace

class CompanionApplicationViewTests : public settingsWindowTesting::SettingsWindowTest {
protected:
    void SetUp() override {
        writeFeaturesWithReaderAndCompanion();
        SettingsWindowTest::SetUp();
    }

    // The companion toggled on and its panel on screen; nullptr (and a failure) otherwise.
    QQuickWindow* showCompanion() {
        delegate_->toggleConfiguredCompanion();
        CompanionDesktopController& controller = delegate_->companionDesktopController();
        if (!spinUntil([&] { return controller.panel() && controller.panel()->isVisible(); })) {
            ADD_FAILURE() << "the panel never showed";
            return nullptr;
        }
        QQuickWindow* window = dynamic_cast<CompanionDesktopPanel&>(*controller.panel()).window();
        if (!spinUntil([&] { return window->isExposed() && isShown(findInWindow(window, "companion-drag-handle")); })) {
            ADD_FAILURE() << "the character never showed";
            return nullptr;
        }
        settleWindow(window);
        return window;
    }
    void settleWindow(QQuickWindow* window) const {
        spinFor(std::chrono::milliseconds(30));
        viewtest::awaitRenderedFrame(window);
        QCoreApplication::processEvents();
    }
    void doubleClick(QQuickWindow* window, const char* name) const {
        QQuickItem* item = findInWindow(window, QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        QTest::mouseDClick(window, Qt::LeftButton, {}, centreOf(item));
    }
    // The character's double click, which opens the composer and the buttons beside the character.
    void openComposer(QQuickWindow* window) {
        doubleClick(window, "companion-drag-handle");
        ASSERT_TRUE(spinUntil([&] { return isShown(findInWindow(window, "message-composer")); }));
        settleWindow(window);
    }
    void click(QQuickWindow* window, const char* name) const {
        ASSERT_TRUE(viewtest::clickInWindow(window, QString::fromLatin1(name))) << name;
        settleWindow(window);
    }
    void setReducedMotion(bool reduced) const {
        desktop_->changed(QString::fromLatin1(DesktopReduceMotion::appearanceNamespace),
                          QString::fromLatin1(DesktopReduceMotion::reducedMotionKey), QVariant(reduced ? 1u : 0u));
    }
};

// The double click plays the jump and opens the expanded panel; the desktop asks for reduced motion while
// the character jumps, and a second double click closes the panel again.
TEST_F(CompanionApplicationViewTests, ReducedMotionDuringTheJumpThenAnotherDoubleClick) {
    QQuickWindow* window = showCompanion();
    ASSERT_NE(window, nullptr);
    CompanionDesktopState& state = delegate_->companionState();
    EXPECT_FALSE(delegate_->appearanceCoordinator().reduceMotion());

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        doubleClick(window, "companion-drag-handle");
        ASSERT_TRUE(spinUntil([&] { return state.isExpanded() && state.isComposerVisible(); }));
        spinFor(std::chrono::milliseconds(200));
        setReducedMotion(round % 2 == 0);
        EXPECT_EQ(delegate_->appearanceCoordinator().reduceMotion(), round % 2 == 0);
        spinFor(std::chrono::milliseconds(1000));
        doubleClick(window, "companion-drag-handle");
        ASSERT_TRUE(spinUntil([&] { return !state.isExpanded() && !state.isComposerVisible(); }));
        settleWindow(window);
    }
    EXPECT_TRUE(isShown(findInWindow(window, "companion-drag-handle")));
}

// "Hide PLOVEN" from the options menu in the input bar's options, and the companion shown again, once
// and after a second hide: the options are closed, and the character, its bubble and its input bar show
// and take clicks.
TEST_F(CompanionApplicationViewTests, HiddenFromTheOptionsMenuItComesBackWhole) {
    QQuickWindow* window = showCompanion();
    ASSERT_NE(window, nullptr);
    CompanionDesktopState& state = delegate_->companionState();
    const auto shown = [&](const char* name) { return isShown(findInWindow(window, QString::fromLatin1(name))); };
    const auto click = [&](const char* name) {
        ASSERT_TRUE(viewtest::clickInWindow(window, QString::fromLatin1(name))) << name;
        settleWindow(window);
    };

    doubleClick(window, "companion-drag-handle");
    ASSERT_TRUE(spinUntil([&] { return shown("companion-input-bar"); }));
    settleWindow(window);
    click("companion-composer-options");
    ASSERT_TRUE(shown("companion-message-options"));
    click("companion-desktop-options");
    ASSERT_TRUE(shown("companion-options-hide"));
    click("companion-options-hide");
    ASSERT_TRUE(spinUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(state.preferences().enabled());

    for (const bool hiddenAgain : {false, true}) {
        SCOPED_TRACE(hiddenAgain ? "after a second hide" : "after the hide");
        if (hiddenAgain) {
            delegate_->toggleConfiguredCompanion();
            ASSERT_TRUE(spinUntil([&] { return !window->isVisible(); }));
        }
        ASSERT_EQ(showCompanion(), window);
        EXPECT_FALSE(shown("companion-message-options")) << "the options closed with the panel";
        EXPECT_FALSE(window->property("viewModel").value<CompanionDesktopViewModel*>()->sessionView()->companion()
                         ->isCompanionDetailsPresented());
        click("companion-drag-handle");
        ASSERT_TRUE(spinUntil([&] { return shown("companion-input-bar") && shown("companion-speech-bubble"); }))
            << "a click on the character opens its bubble and its input bar";
        settleWindow(window);
        click("message-composer");
        EXPECT_TRUE(findInWindow(window, "message-composer")->hasActiveFocus()) << "the editor takes the click";
        click("companion-hide-reply");
        EXPECT_FALSE(state.isExpanded()) << "the bubble takes the click";
        EXPECT_FALSE(shown("companion-speech-bubble"));
        click("companion-drag-handle");
        ASSERT_TRUE(spinUntil([&] { return !shown("companion-input-bar"); }));
    }
}

// The session window goes down when the companion shows. Hidden from its options menu, the companion
// brings it back where nothing else of the application is on screen, and leaves it down beside another
// window (the settings here).
TEST_F(CompanionApplicationViewTests, HiddenFromItsOptionsItLeavesAWindowOnScreen) {
    if (QQuickWindow* setup = delegate_->setupAssistantWindow()) setup->hide();
    for (const bool settingsOpen : {false, true}) {
        SCOPED_TRACE(settingsOpen ? "with the settings window open" : "alone");
        delegate_->showPLOVENWorkspace();
        QQuickWindow* sessions = delegate_->workspaceWindow();
        ASSERT_NE(sessions, nullptr);
        QQuickWindow* window = showCompanion();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(spinUntil([&] { return sessions->windowStates() & Qt::WindowMinimized; }));
        if (settingsOpen) {
            ASSERT_NE(open("general"), nullptr);
        }
        openComposer(window);
        click(window, "companion-composer-options");
        click(window, "companion-desktop-options");
        click(window, "companion-options-hide");
        ASSERT_TRUE(spinUntil([&] { return !window->isVisible(); }));
        if (settingsOpen) {
            spinFor(std::chrono::milliseconds(100));
            EXPECT_TRUE(sessions->windowStates() & Qt::WindowMinimized) << "the settings window is on screen";
            delegate_->settingsWindow()->close();
        } else {
            EXPECT_TRUE(spinUntil([&] {
                return sessions->isVisible() && !(sessions->windowStates() & Qt::WindowMinimized);
            })) << "the session window came back";
        }
    }
}

// The gear beside the character opens the settings on the companion's own page, and so does Settings in
// the options menu.
TEST_F(CompanionApplicationViewTests, TheSettingsButtonsOpenTheCompanionPage) {
    QQuickWindow* window = showCompanion();
    ASSERT_NE(window, nullptr);
    openComposer(window);
    click(window, "companion-toggle-settings-window");
    ASSERT_TRUE(spinUntil([&] { return delegate_->settingsWindow() && delegate_->settingsWindow()->isVisible(); }));
    EXPECT_EQ(settings().selectedCategoryText(), "companion");
    settings().setSelectedCategoryText(QStringLiteral("general"));
    delegate_->settingsWindow()->close();
    click(window, "companion-composer-options");
    click(window, "companion-desktop-options");
    click(window, "companion-options-settings");
    ASSERT_TRUE(spinUntil([&] { return delegate_->settingsWindow()->isVisible(); }));
    EXPECT_EQ(settings().selectedCategoryText(), "companion");
}

// Dragged past the screen's edges, the panel stops at them: its bubble and input bar stay whole.
TEST_F(CompanionApplicationViewTests, ADragPastTheScreensEdgeKeepsThePanelOnIt) {
    QQuickWindow* window = showCompanion();
    ASSERT_NE(window, nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QQuickItem* handle = findInWindow(window, QStringLiteral("companion-drag-handle"));
    ASSERT_NE(handle, nullptr);
    for (const QPoint by : {QPoint(2000, 40), QPoint(-3000, -2000), QPoint(100, 3000)}) {
        SCOPED_TRACE(std::to_string(by.x()) + ", " + std::to_string(by.y()));
        const QPoint start = centreOf(handle);
        const QPoint pressed = window->mapToGlobal(start);
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        // The pointer's way on the screen, over the window wherever it is by then.
        for (int step = 1; step <= 4; ++step) QTest::mouseMove(window, window->mapFromGlobal(pressed + by * step / 4));
        QTest::mouseRelease(window, Qt::LeftButton, {}, window->mapFromGlobal(pressed + by));
        settleWindow(window);
        EXPECT_TRUE(screen.contains(window->geometry())) << "the panel at " << window->x() << ", " << window->y() << " "
                                                         << window->width() << " x " << window->height();
    }
}

}  // namespace ploven::companionApplicationViewTests
