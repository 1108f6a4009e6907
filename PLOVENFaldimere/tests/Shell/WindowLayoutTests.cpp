/*
 * Checks how windows are placed on a screen and how the inspector's opening and closing changes a
 * window's width. The layouts act at once on a FakeWindow, while the sizing coordinator returns a
 * task that finishes on the event loop, so those tests run the loop before they read the frame.
 * The coordinator keeps state for each window, which lets one coordinator serve several windows in
 * a test. Expected frames include the fake's 28-point title bar; minimum sizes are for the content
 * only.
 */
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Shell/InspectorWindowSizingCoordinator.hpp"
#include "PLOVENFaldimere/Shell/LayoutWindow.hpp"
#include "PLOVENFaldimere/Shell/WindowLayouts.hpp"
#include "PLOVENFaldimere/tests/Shell/LayoutWindowTestSupport.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace ploven::windowLayoutTests {
namespace {

using layoutWindowTesting::FakeWindow;

const QRectF screen(0, 0, 1600, 1000);

// The task finishes through the event loop, so waiting without processing events would hang.
void settle(const AsyncTask& task) {
    while (!task.isFinished()) QCoreApplication::processEvents();
}

// Shows or hides the inspector and lets the adjustment run.
void setInspector(InspectorWindowSizingCoordinator& sizing, FakeWindow& window, bool visible) {
    settle(sizing.setInspectorVisible(visible, window));
}

// Reports the same visible area for every window, held by copy in the callback.
InspectorWindowSizingCoordinator coordinatorOn(QRectF visible) {
    return InspectorWindowSizingCoordinator([visible](const LayoutWindow&) { return std::optional<QRectF>(visible); });
}

}  // namespace

TEST(WindowLayouts, PrimaryWindowKeepsItsSizeAndPlaceInsideTheScreen) {
    struct Case {
        const char* name;
        QRectF visible;
        QRectF frame;
        QRectF expected;
        QSizeF minimum;
    };
    // Frames keep 12 points from the screen edges. A content minimum of 900 by 600 gives a frame
    // of 900 by 628. The window pushed off the right and bottom lands at x = 1600 - 12 - 1240 =
    // 348 and y = 1000 - 12 - 808 = 180. On the 800 by 500 screen the frame shrinks to 776 by 476,
    // and the minimum content height drops to 476 - 28 = 448 so that it still fits.
    const std::vector<Case> cases = {
        {"fits", screen, {100, 100, 1240, 808}, {100, 100, 1240, 808}, {900, 600}},
        {"too small grows to the minimum", screen, {100, 100, 400, 300}, {100, 100, 900, 628}, {900, 600}},
        {"off the right and bottom moves in", screen, {1000, 700, 1240, 808}, {348, 180, 1240, 808}, {900, 600}},
        {"larger than a small screen fits and the top wins", {0, 0, 800, 500}, {-50, -50, 1240, 808},
         {12, 12, 776, 476}, {776, 448}},
    };
    for (const auto& c : cases) {
        FakeWindow window(c.frame);
        PrimaryWorkspaceWindowLayout::apply(window, c.visible);
        EXPECT_EQ(window.frame(), c.expected) << c.name;
        EXPECT_EQ(window.contentMinimumSize(), c.minimum) << c.name;
    }
}

TEST(WindowLayouts, SettingsWindowIsCentredAtItsDefaultSizeEveryTime) {
    FakeWindow window({5, 5, 300, 200});
    SettingsWindowLayout::apply(window, screen);
    // Centred: (1600 - 980) / 2 = 310 and (1000 - 728) / 2 = 136.
    EXPECT_EQ(window.frame(), QRectF(310, 136, 980, 728));
    window.setFrame({0, 0, 1400, 900});
    SettingsWindowLayout::apply(window, screen);
    EXPECT_EQ(window.frame(), QRectF(310, 136, 980, 728));
    EXPECT_EQ(window.contentMinimumSize(), QSizeF(820, 560));
}

TEST(WindowLayouts, SetupWindowTakesItsPreferredSizeWithinTheScreenAndIsCentredEachTime) {
    struct Case {
        const char* name;
        QRectF visible;
        QRectF expected;
        QSizeF minimum;
    };
    // The roomy screen leaves (875 - 748) / 2 = 63.5 above and below the window. On the short one
    // the height is 560 - 24 = 536, which is 508 without the title bar, so the minimum falls below
    // its usual 560 as well.
    const std::vector<Case> cases = {
        {"roomy screen", {0, 0, 1440, 875}, {210, 63.5, 1020, 748}, {820, 560}},
        {"short screen gives both sizes its height", {0, 0, 800, 560}, {12, 12, 776, 536}, {776, 508}},
    };
    for (const auto& c : cases) {
        FakeWindow window({5, 5, 300, 200});
        PLOVENSetupWindowLayout::apply(window, c.visible);
        EXPECT_EQ(window.frame(), c.expected) << c.name;
        EXPECT_EQ(window.contentMinimumSize(), c.minimum) << c.name;
        // Moved and resized by the user, then shown again.
        window.setFrame({40, 30, 900, 600});
        PLOVENSetupWindowLayout::apply(window, c.visible);
        EXPECT_EQ(window.frame(), c.expected) << c.name;
    }
}

TEST(InspectorWindowSizing, WidensByTheInspectorAndReturnsToTheEarlierWidth) {
    auto sizing = coordinatorOn(screen);
    FakeWindow window({200, 100, 800, 628});
    setInspector(sizing, window, true);
    EXPECT_EQ(window.frame(), QRectF(200, 100, 1140, 628)) << "the top-left corner stays";
    setInspector(sizing, window, false);
    EXPECT_EQ(window.frame(), QRectF(200, 100, 800, 628));

    // Near the right edge the widening stops 12 points inside the screen; the recorded frame still
    // proves it was ours, so closing narrows it although it touches two edges.
    FakeWindow nearEdge({700, 100, 800, 628});
    setInspector(sizing, nearEdge, true);
    // The inspector adds 340 points. Kept at x = 700, the right edge would be at 1840, so the
    // window moves left to 1600 - 12 - 1140 = 448.
    EXPECT_EQ(nearEdge.frame(), QRectF(448, 100, 1140, 628));
    setInspector(sizing, nearEdge, false);
    EXPECT_EQ(nearEdge.frame().width(), 800);

    // Moved by hand while open: the earlier width comes back at the new place.
    setInspector(sizing, window, true);
    window.setFrame({300, 200, 1140, 628});
    setInspector(sizing, window, false);
    EXPECT_EQ(window.frame(), QRectF(300, 200, 800, 628));
}

TEST(InspectorWindowSizing, LeavesTiledFullScreenAndZoomedWindowsAlone) {
    auto sizing = coordinatorOn(screen);
    // Fills the left half of the screen from top to bottom, as a tiled window does.
    FakeWindow tiled({0, 0, 800, 1000});
    setInspector(sizing, tiled, true);
    EXPECT_EQ(tiled.frame(), QRectF(0, 0, 800, 1000));
    setInspector(sizing, tiled, false);
    EXPECT_EQ(tiled.frameChanges, 0);

    FakeWindow zoomed({200, 100, 800, 628});
    zoomed.zoomed = true;
    setInspector(sizing, zoomed, true);
    // No longer zoomed when the inspector closes, so it is the missing earlier width, not the
    // zoom, that leaves the frame alone.
    zoomed.zoomed = false;
    setInspector(sizing, zoomed, false);
    EXPECT_EQ(zoomed.frameChanges, 0) << "the request counted as applied, with no width to return to";

    FakeWindow fullScreen({200, 100, 800, 628});
    setInspector(sizing, fullScreen, true);
    // The transition comes between opening and closing, and after it the earlier width is no
    // longer used.
    sizing.beginSystemLayoutTransition(fullScreen);
    sizing.endSystemLayoutTransition(fullScreen);
    setInspector(sizing, fullScreen, false);
    EXPECT_EQ(fullScreen.frame().width(), 1140) << "leaving full screen never narrows";
}

TEST(InspectorWindowSizing, QuickTogglesCollapseIntoTheLastRequest) {
    auto sizing = coordinatorOn(screen);
    FakeWindow window({200, 100, 800, 628});
    sizing.setInspectorVisible(true, window);
    sizing.setInspectorVisible(false, window);
    // Only the last task is awaited. The frame changes once, so the two earlier requests did not
    // resize the window themselves.
    const AsyncTask last = sizing.setInspectorVisible(true, window);
    settle(last);
    EXPECT_EQ(window.frameChanges, 1);
    EXPECT_EQ(window.frame().width(), 1140);

    FakeWindow never({200, 100, 800, 628});
    // Hiding an inspector that was never shown finishes at once and records nothing for the
    // window.
    EXPECT_TRUE(sizing.setInspectorVisible(false, never).isFinished());
    EXPECT_FALSE(sizing.hasState(never));

    sizing.setInspectorVisible(false, window);
    // Removed before the loop runs again, while the narrowing to 800 is still pending. The passes
    // below give it the chance to run if it had survived.
    sizing.removeWindow(window);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(window.frame().width(), 1140) << "a closed window's pending adjustment is dropped";
}

}  // namespace ploven::windowLayoutTests
