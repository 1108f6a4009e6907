// The brand header's rules that need no window: the common scale of its row and the pointer's look
// direction with the tracker that reports only changes.
#include "PLOVENFaldimere/Sidebar/SidebarCursorDirection.hpp"
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarBrandSizing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ploven::sidebarBrandHeaderTests {
namespace {

// The width the row takes at its chosen scale: the scaled wordmark, the gap, the button and a
// fixed 2. The gap and the button have minimum sizes, so the sum does not simply grow in
// proportion to the scale.
double rowNeed(const WorkspaceSidebarBrandSizing& sizing) {
    return sizing.wordmarkWidth * sizing.scale + WorkspaceSidebarBrandSizing::spacing(sizing.scale) +
           WorkspaceSidebarBrandSizing::buttonSide(sizing.scale) + 2;
}

}  // namespace

TEST(WorkspaceSidebarBrandSizing, TheRowFillsTheUsableWidthAndFallsBackForUnusableInputs) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double available, wordmark, usable, wordmarkUsed;
    };
    // The usable width is the available width less 24, so 300 gives 276. Widths of 99, infinity
    // and NaN are treated as 300, while 100 is still accepted in the cramped case below. A
    // wordmark that is zero, negative or infinite is replaced by 110.
    for (const Case& c : std::vector<Case>{{300, 110, 276, 110},
                                           {220, 90, 196, 90},
                                           {99, 110, 276, 110},
                                           {inf, 110, 276, 110},
                                           {nan, 110, 276, 110},
                                           {360, 0, 336, 110},
                                           {360, -5, 336, 110},
                                           {360, inf, 336, 110}}) {
        const WorkspaceSidebarBrandSizing sizing(c.available, c.wordmark);
        EXPECT_EQ(sizing.usableWidth, c.usable) << c.available;
        EXPECT_EQ(sizing.wordmarkWidth, c.wordmarkUsed) << c.available;
        EXPECT_GT(sizing.scale, 0);
        EXPECT_LT(sizing.scale, 2);
        // The largest scale that fits, to the bisection's precision.
        EXPECT_LE(rowNeed(sizing), sizing.usableWidth) << c.available;
        // With the check above this holds the scale from both sides: the row may not exceed the
        // usable width, and may fall short of it by only about 0.001.
        EXPECT_GT(rowNeed(sizing) + 1e-6, sizing.usableWidth - 1e-3) << c.available;
    }
    // A wordmark far too wide shrinks the scale towards 0 while the parts keep their minimum sizes.
    const WorkspaceSidebarBrandSizing cramped(100, 1e7);
    EXPECT_EQ(cramped.usableWidth, 76);
    EXPECT_LT(cramped.scale, 1e-5);
    EXPECT_EQ(WorkspaceSidebarBrandSizing::buttonSide(0), 44);
    EXPECT_EQ(WorkspaceSidebarBrandSizing::spacing(0), 8);
    // A larger wordmark (a larger font size) makes the scale shrink.
    EXPECT_LT(WorkspaceSidebarBrandSizing(300, 140).scale, WorkspaceSidebarBrandSizing(300, 110).scale);
}

TEST(SidebarCursorDirection, SectorsRunClockwiseFromStraightUpOutsideTheDeadZone) {
    const SidebarPoint center{100, 100};
    struct Case {
        SidebarPoint point;
        // When set, the dead zone is smaller. The point (106, 106) lies about 8.5 from the centre,
        // which is ignored normally but gives sector 8 with the flag; (102, 102), about 2.8 away,
        // is ignored even then.
        bool tannenbaum;
        std::optional<int> sector;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Y grows upwards here, so (100, 150) is straight up. There are 64 sectors of about 0.098
    // radians, each centred on its direction: 0.05 is just past half a sector, which gives 1 on
    // one side and 63 on the other.
    for (const Case& c : std::vector<Case>{{{100, 150}, false, 0},
                                           {{150, 100}, false, 16},
                                           {{100, 50}, false, 32},
                                           {{50, 100}, false, 48},
                                           {{100 + 50 * std::sin(0.05), 100 + 50 * std::cos(0.05)}, false, 1},
                                           {{100 - 50 * std::sin(0.05), 100 + 50 * std::cos(0.05)}, false, 63},
                                           {{106, 106}, false, std::nullopt},
                                           {{106, 106}, true, 8},
                                           {{102, 102}, true, std::nullopt},
                                           {{nan, 120}, false, std::nullopt}}) {
        EXPECT_EQ(SidebarCursorDirection::index(c.point, center, c.tannenbaum), c.sector) << c.point.x << "," << c.point.y;
    }
}

TEST(SidebarCursorTracker, ReportsOnlyChangesForgetsOnOutfitChangeAndIgnoresAHiddenHeader) {
    SidebarCursorTracker tracker;
    const SidebarPoint center{0, 0};
    // The outer optional says whether there is anything to report; the inner one holds the sector,
    // or nothing for straight ahead. Without in_place, nullopt would empty the outer one and mean
    // no report.
    const std::optional<std::optional<int>> straightAhead(std::in_place, std::nullopt);
    EXPECT_EQ(tracker.pointerMoved({0, 50}, center, true), std::optional<std::optional<int>>(0));
    EXPECT_FALSE(tracker.pointerMoved({0.5, 60}, center, true)) << "the same sector is not reported again";
    EXPECT_FALSE(tracker.pointerMoved({50, 0}, center, false)) << "nothing while the header is not shown";
    // The hidden move pointed at sector 16 but left the remembered direction alone.
    EXPECT_EQ(tracker.lastDirection(), 0);
    EXPECT_EQ(tracker.pointerMoved({1, 1}, center, true), straightAhead)
        << "into the dead zone: look straight ahead";
    EXPECT_EQ(tracker.pointerMoved({50, 0}, center, true), std::optional<std::optional<int>>(16));
    tracker.setTannenbaumOutfit(true);
    EXPECT_FALSE(tracker.lastDirection());
    // The pointer has not moved since sector 16 was last reported. It is reported again only
    // because the outfit change cleared the remembered direction.
    EXPECT_EQ(tracker.pointerMoved({50, 0}, center, true), std::optional<std::optional<int>>(16)) << "reported after the change";
    EXPECT_EQ(tracker.pointerExited(), std::nullopt);
    // Leaving clears the remembered 16, as the outfit change did.
    EXPECT_FALSE(tracker.lastDirection());
}

}  // namespace ploven::sidebarBrandHeaderTests
