// The inspector sizing's hold over a window's full-screen changes, with a real window reporting its
// state and a layout window standing in for the window manager's frames.
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Shell/FullScreenTransitions.hpp"
#include "PLOVENFaldimere/Shell/InspectorWindowSizingCoordinator.hpp"
#include "PLOVENFaldimere/tests/Shell/LayoutWindowTestSupport.hpp"

#include <QCoreApplication>
#include <QWindow>

#include <gtest/gtest.h>

namespace ploven::fullScreenTransitionsViewTests {
namespace {

using layoutWindowTesting::FakeWindow;

const QRectF fullScreenFrame(0, 0, 1600, 1000);

void finishSizing(const AsyncTask& task) {
    while (!task.isFinished()) QCoreApplication::processEvents();
}

// The window manager takes the window to full screen and back: the state is reported after the frame
// has changed.
void enterFullScreen(QWindow& window, FakeWindow& layout) {
    layout.fullScreen = true;
    layout.setFrame(fullScreenFrame);
    window.setWindowStates(Qt::WindowFullScreen);
}

void leaveFullScreen(QWindow& window, FakeWindow& layout, const QRectF& restored) {
    layout.fullScreen = false;
    layout.setFrame(restored);
    window.setWindowStates(Qt::WindowNoState);
}

}  // namespace

// Entering and leaving full screen with the inspector open: closing it then leaves the window as wide
// as it is, and the sizing resumes afterwards (opening the inspector again widens the window).
TEST(FullScreenTransitionsViewTests, AFullScreenRoundTripKeepsTheWidthAndTheSizingResumes) {
    InspectorWindowSizingCoordinator sizing([](const LayoutWindow&) { return std::optional<QRectF>(fullScreenFrame); });
    QObject context;
    QWindow window;
    FakeWindow layout({200, 100, 800, 628});
    followFullScreenTransitions(window, sizing, [&]() -> LayoutWindow* { return &layout; }, context);

    finishSizing(sizing.setInspectorVisible(true, layout));
    const QRectF widened = layout.frame();
    ASSERT_EQ(widened.width(), 800 + InspectorWindowSizingCoordinator::inspectorWidth);

    enterFullScreen(window, layout);
    QCoreApplication::processEvents();
    leaveFullScreen(window, layout, widened);
    QCoreApplication::processEvents();
    finishSizing(sizing.setInspectorVisible(false, layout));
    EXPECT_EQ(layout.frame(), widened) << "the width it had before full screen is no longer the inspector's to give back";

    finishSizing(sizing.setInspectorVisible(true, layout));
    EXPECT_EQ(layout.frame().width(), widened.width() + InspectorWindowSizingCoordinator::inspectorWidth)
        << "after the transition the sizing acts again";
}

}  // namespace ploven::fullScreenTransitionsViewTests
