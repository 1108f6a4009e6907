#include "PLOVENFaldimere/Companion/CompanionPetDragView.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ploven::companionPetDragViewTests {
namespace {

// The handle with a scheduler the test runs by hand and a record of what it reported.
struct Handle {
    Handle() : view([this](double seconds, std::function<void()> action) {
        delays.push_back(seconds);
        scheduled.push_back(std::move(action));
    }) {
        view.onClick = [this] { ++clicks; };
        view.onDoubleClick = [this] { ++doubleClicks; };
        view.onDragCompleted = [this](double dx) { drags.push_back(dx); };
        view.onLookDirectionChanged = [this](std::optional<int> d) { directions.push_back(d); };
        view.moveWindow = [this](QPointF origin) { windowOrigin = origin; };
        view.windowOrigin = [this] { return hasWindow ? std::optional<QPointF>(windowOrigin) : std::nullopt; };
    }
    void runScheduled() {
        auto actions = std::move(scheduled);
        scheduled.clear();
        for (auto& action : actions) action();
    }
    void click(QPointF at, int count, double time = 0) {
        view.press(at, 7, count);
        view.release(at, 7, true, time);
    }

    CompanionPetDragView view;
    std::vector<double> delays;
    std::vector<std::function<void()>> scheduled;
    int clicks = 0;
    int doubleClicks = 0;
    std::vector<double> drags;
    std::vector<std::optional<int>> directions;
    QPointF windowOrigin{500, 300};
    bool hasWindow = true;
};

}  // namespace

TEST(CompanionPetDragView, AClickIsReportedOneDoubleClickIntervalLaterUnlessASecondPressComes) {
    Handle h;
    h.view.setDoubleClickInterval(0.25);
    h.click({10, 10}, 1);
    EXPECT_EQ(h.clicks, 0);
    ASSERT_EQ(h.delays, std::vector<double>{0.25});
    h.runScheduled();
    EXPECT_EQ(h.clicks, 1);

    // A double click: the second press drops the first click; its release is the double click.
    h.click({10, 10}, 1);
    h.view.press({10, 10}, 7, 2);
    h.view.release({10, 10}, 7, true, 0);
    h.click({10, 10}, 3);
    h.runScheduled();
    EXPECT_EQ(h.clicks, 1);
    EXPECT_EQ(h.doubleClicks, 2);

    // A release outside the handle is no click; a cancel drops a pending one; a negative interval is 0.
    h.view.press({10, 10}, 7, 1);
    h.view.release({10, 10}, 7, false, 0);
    EXPECT_TRUE(h.scheduled.empty());
    h.view.setDoubleClickInterval(-1);
    h.click({10, 10}, 1);
    EXPECT_EQ(h.delays.back(), 0);
    h.view.cancel();
    h.runScheduled();
    EXPECT_EQ(h.clicks, 1);
    EXPECT_TRUE(h.view.accessibilityPress());
    EXPECT_EQ(h.clicks, 2);
}

TEST(CompanionPetDragView, ThreePointsMakeADragThatMovesTheWindowOneToOne) {
    Handle h;
    h.view.press({100, 100}, 7, 1);
    h.view.drag({102.9, 100}, 7);
    EXPECT_EQ(h.windowOrigin, QPointF(500, 300));
    h.view.drag({103, 100}, 7);
    EXPECT_EQ(h.windowOrigin, QPointF(503, 300)) << "the first move jumps by the distance covered";
    h.view.drag({90, 140}, 7);
    EXPECT_EQ(h.windowOrigin, QPointF(490, 340));
    // Back inside the circle it still drags.
    h.view.drag({101, 100}, 7);
    EXPECT_EQ(h.windowOrigin, QPointF(501, 300));
    h.view.release({80, 100}, 7, true, 1);
    ASSERT_EQ(h.drags, std::vector<double>{-20});
    EXPECT_TRUE(h.scheduled.empty()) << "a drag is no click";

    // Vertical only: the window moves, no drag is reported.
    h.view.press({80, 100}, 7, 1);
    h.view.drag({80, 160}, 7);
    h.view.release({81, 160}, 7, true, 2);
    EXPECT_EQ(h.drags.size(), 1u);
    EXPECT_EQ(h.windowOrigin, QPointF(481, 360));

    // A release in another window is ignored and the gesture stays.
    h.view.press({10, 10}, 7, 1);
    h.view.release({10, 10}, 8, true, 3);
    EXPECT_TRUE(h.view.hasGesture());
    // Without a window nothing moves and no drag is reported.
    h.hasWindow = false;
    h.view.press({10, 10}, 7, 1);
    h.view.drag({50, 10}, 7);
    h.view.release({50, 10}, 7, true, 4);
    EXPECT_EQ(h.drags.size(), 1u);
}

TEST(CompanionPetDragView, LooksTowardsThePointerOutsideTheDeadZone) {
    Handle h;
    const QRectF bounds(0, 0, 200, 208);
    h.view.setLookSectorCount(16);
    // Straight up, 40 points above the centre: sector 0; 35 points is inside the 36-point dead zone.
    h.view.pointerMoved({100, 64}, bounds, 1.0, true);
    h.view.pointerMoved({100, 69}, bounds, 2.0, false);
    h.view.pointerMoved({180, 104}, bounds, 3.0, false);
    ASSERT_EQ(h.directions, (std::vector<std::optional<int>>{0, std::nullopt, 4}));
    // Moves closer than 0.075 s report nothing new; entering is never throttled.
    h.view.pointerMoved({100, 200}, bounds, 3.05, false);
    EXPECT_EQ(h.directions.size(), 3u);
    h.view.pointerMoved({100, 200}, bounds, 3.06, true);
    EXPECT_EQ(h.directions.back(), 8);
    // With 64 sectors every change is reported; a change of the count forgets the last direction.
    h.view.setLookSectorCount(64);
    h.view.pointerMoved({100, 200}, bounds, 3.07, false);
    h.view.pointerMoved({20, 104}, bounds, 3.08, false);
    EXPECT_EQ(h.directions.back(), 48);
    EXPECT_EQ(h.directions.size(), 6u);
    h.view.pointerExited(4);
    h.view.pointerExited(5);
    EXPECT_EQ(h.directions.size(), 7u);
    EXPECT_EQ(h.directions.back(), std::nullopt);

    // The tree looks from near its top, with a 7-point dead zone.
    h.view.setOutfit(CompanionPlovenOutfit::tannenbaum);
    h.view.pointerMoved({100.16, 50.33 - 6.9}, bounds, 6, true);
    EXPECT_EQ(h.directions.size(), 7u);
    h.view.pointerMoved({100.16, 50.33 - 8}, bounds, 7, true);
    EXPECT_EQ(h.directions.back(), 0);
    h.view.setLookSectorCount(32);
    h.view.pointerMoved({0, 0}, bounds, 8, true);
    EXPECT_EQ(h.directions.size(), 8u) << "an unsupported count gives no direction, and none was last";

    // The end of a drag reports no direction, once.
    h.view.setLookSectorCount(64);
    h.view.pointerMoved({20, 104}, bounds, 9, true);
    h.view.press({0, 0}, 7, 1);
    h.view.drag({10, 0}, 7);
    h.view.release({10, 0}, 7, true, 10);
    EXPECT_EQ(h.directions.back(), std::nullopt);
    const auto count = h.directions.size();
    h.view.press({0, 0}, 7, 1);
    h.view.drag({10, 0}, 7);
    h.view.release({10, 0}, 7, true, 11);
    EXPECT_EQ(h.directions.size(), count);
}

}  // namespace ploven::companionPetDragViewTests
