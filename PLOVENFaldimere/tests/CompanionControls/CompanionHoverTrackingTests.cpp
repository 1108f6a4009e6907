/*
 * Replays short scripts of pointer, delay, text and window events against a CompanionHoverTracking
 * and checks after each one whether the caption is visible. hoverVisibilityAfter runs a script on
 * one tracker, keeps the token that each entry returned and hands the matching token back when a
 * step says that its delay has ended. No timer runs, so a late or replaced delay can be placed at
 * an exact point in the script. The last test looks at the tokens themselves.
 */
#include "PLOVENFaldimere/CompanionControls/CompanionHoverTracking.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ploven::companionHoverTrackingTests {
namespace {

// One thing that happens to a control's caption. `delayOfHover` names the hover whose delay ends:
// 0 the first since the case began, 1 the second, and so on.
struct HoverStep {
    enum class Kind { enter, exit, delayEnds, textChanges, windowVisibilityChanges } kind;
    // Read by the enter, delayEnds and windowVisibilityChanges steps; exit and textChanges ignore
    // it.
    bool windowMayShowLabel = true;
    int delayOfHover = 0;
    std::string text;
};

HoverStep enter(bool windowMayShowLabel = true) { return {HoverStep::Kind::enter, windowMayShowLabel}; }
HoverStep leave() { return {HoverStep::Kind::exit}; }
HoverStep delayEnds(int hover, bool windowMayShowLabel = true) {
    return {HoverStep::Kind::delayEnds, windowMayShowLabel, hover};
}
HoverStep textBecomes(std::string text) { return {HoverStep::Kind::textChanges, true, 0, std::move(text)}; }
HoverStep windowVisibility(bool windowMayShowLabel) {
    return {HoverStep::Kind::windowVisibilityChanges, windowMayShowLabel};
}

// Runs the steps on a caption with `text`; the caption's visibility after each step.
std::vector<bool> hoverVisibilityAfter(const std::string& text, const std::vector<HoverStep>& steps) {
    CompanionHoverTracking tracking;
    tracking.setText(text);
    std::vector<std::optional<UUID>> tokens;
    std::vector<bool> shown;
    for (const HoverStep& step : steps) {
        const bool before = tracking.isLabelVisible();
        bool changed = false;
        switch (step.kind) {
            case HoverStep::Kind::enter:
                // Stored even when empty, so that delayOfHover keeps counting entries: after
                // enter(false) the list holds one nullopt, and delayEnds(0) finds it and does
                // nothing.
                tokens.push_back(tracking.pointerEntered(step.windowMayShowLabel));
                // pointerEntered returns a token and no change flag, so the change is worked out
                // here. Just a hiding counts: an entry that showed the caption at once would leave
                // this false and fail the check below.
                changed = before && !tracking.isLabelVisible();
                break;
            case HoverStep::Kind::exit: changed = tracking.cancelHover(); break;
            case HoverStep::Kind::delayEnds: {
                // at() throws when a script names a hover that has not entered yet, so a mistake
                // in the table fails the test instead of reading past the end.
                const std::optional<UUID>& token = tokens.at(static_cast<std::size_t>(step.delayOfHover));
                // A hover that started nothing has no delay to end.
                if (token) changed = tracking.delayElapsed(*token, step.windowMayShowLabel);
                break;
            }
            case HoverStep::Kind::textChanges: changed = tracking.setText(step.text); break;
            case HoverStep::Kind::windowVisibilityChanges:
                changed = tracking.windowVisibilityChanged(step.windowMayShowLabel);
                break;
        }
        // Every change of visibility is reported, and only a change.
        EXPECT_EQ(changed, before != tracking.isLabelVisible());
        shown.push_back(tracking.isLabelVisible());
    }
    return shown;
}

}  // namespace

// Each list of expected values has one entry per step. With enter, enter, delayEnds(0),
// delayEnds(1) the first token is outdated when its delay ends, so the caption stays hidden, and
// the second token shows it: false, false, false, true.
TEST(CompanionHoverTracking, TheCaptionShowsOnlyForTheHoverThatIsStillCurrent) {
    const struct {
        const char* name;
        std::string text;
        std::vector<HoverStep> steps;
        std::vector<bool> shown;
    } cases[] = {
        {"rests until the delay ends", "Settings", {enter(), delayEnds(0)}, {false, true}},
        {"leaves before the delay ends", "Settings", {enter(), leave(), delayEnds(0)}, {false, false, false}},
        {"an empty text starts no delay", "", {enter(), delayEnds(0)}, {false, false}},
        {"the window is ordered out when the pointer enters", "Settings", {enter(false), delayEnds(0)}, {false, false}},
        {"the window is ordered out before the delay ends", "Settings", {enter(), delayEnds(0, false)}, {false, false}},
        {"a second entry replaces the first hover's delay", "Settings",
         {enter(), enter(), delayEnds(0), delayEnds(1)}, {false, false, false, true}},
        {"a late delay of a hover already shown changes nothing", "Settings",
         {enter(), delayEnds(0), delayEnds(0)}, {false, true, true}},
        {"leaving hides a shown caption", "Settings", {enter(), delayEnds(0), leave()}, {false, true, false}},
        {"a new text hides the caption until the next hover has rested", "Voice Chat",
         {enter(), delayEnds(0), textBecomes("End voice chat"), delayEnds(0), leave(), enter(), delayEnds(1)},
         {false, true, false, false, false, false, true}},
        {"the same text keeps the caption", "Settings", {enter(), delayEnds(0), textBecomes("Settings")},
         {false, true, true}},
        {"a window that stays visible keeps the caption", "Settings",
         {enter(), delayEnds(0), windowVisibility(true), windowVisibility(false)}, {false, true, true, false}},
        {"a window hidden while waiting ends the wait", "Settings",
         {enter(), windowVisibility(false), windowVisibility(true), delayEnds(0)}, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hoverVisibilityAfter(c.text, c.steps), c.shown) << c.name;
    }
}

// The two entries come without an exit between them, so the second token must differ from the
// first for the tracker to tell their delays apart. epoch() holds the newest one.
TEST(CompanionHoverTracking, EachHoverCarriesAFreshTokenAndCancellingClearsIt) {
    CompanionHoverTracking tracking;
    tracking.setText("Sessions");
    const std::optional<UUID> first = tracking.pointerEntered(true);
    const std::optional<UUID> second = tracking.pointerEntered(true);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(tracking.epoch(), second);
    // No delay has ended, so no caption is on show here; cancelling must still clear the waiting
    // token.
    tracking.cancelHover();
    EXPECT_FALSE(tracking.epoch());
    EXPECT_EQ(CompanionHoverTracking::hoverDelay, std::chrono::milliseconds(350));
}

}  // namespace ploven::companionHoverTrackingTests
