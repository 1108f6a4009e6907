// The desktop companion's panel over the real application object, offscreen: the character's double
// click while the desktop's motion setting changes.
#include "PLOVENFaldimere/Companion/Desktop/CompanionDesktopController.hpp"
#include "PLOVENFaldimere/Companion/Desktop/CompanionDesktopPanel.hpp"
#include "PLOVENFaldimere/Companion/Desktop/CompanionDesktopViewModel.hpp"
#include "PLOVENFaldimere/DesktopSession/DesktopReduceMotion.hpp"
#include "PLOVENFaldimere/SessionView/CompanionSurfaceViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/tests/views/SettingsWindowTesting.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace ploven::companionApplicationViewTests {

using namespace ploven::workspaceTesting;
using eventLoopTesting::spinFor;
using eventLoopTesting::spinUntil;
using viewtest::findInWindow;

namespace {

bool isShown(QQuickItem* item) { return item && item->isVisible() && item->width() > 0 && item->height() > 0; }

QPoint centreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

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
        if (window->isExposed()) {
            QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
            window->requestUpdate();
            swapped.wait(1000);
        }
        QCoreApplication::processEvents();
    }
    void doubleClick(QQuickWindow* window, const char* name) const {
        QQuickItem* item = findInWindow(window, QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        QTest::mouseDClick(window, Qt::LeftButton, {}, centreOf(item));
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

}  // namespace ploven::companionApplicationViewTests
