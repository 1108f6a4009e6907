/*
 * Checks the record that lets a motion event play at most once while it is remembered. accept
 * stores the event's ID whether or not it can be animated, and finish clears the active event only
 * when given its ID. The memory is bounded, so an ID that has dropped out counts as new.
 */
#include "PLOVENFaldimere/Companion/CompanionMotionPlaybackState.hpp"

#include <gtest/gtest.h>

namespace ploven::companionMotionPlaybackStateTests {

TEST(CompanionMotionPlaybackState, AcceptsEachEventOnceWhetherPlayedOrDropped) {
    for (bool canAnimate : {true, false}) {
        CompanionMotionPlaybackState state;
        const CompanionMotionEvent event{UUID::random(), CompanionAnimation::jumping, true};
        EXPECT_EQ(state.accept(event, canAnimate), canAnimate);
        EXPECT_EQ(state.activeEvent().has_value(), canAnimate);
        EXPECT_EQ(state.lastEventID(), event.id);
        const CompanionMotionPlaybackState before = state;
        // Even an event dropped because nothing could animate is refused later, so it does not
        // play belatedly.
        EXPECT_FALSE(state.accept(event, true));
        // The same id with another animation is the same request.
        EXPECT_FALSE(state.accept(CompanionMotionEvent{event.id, CompanionAnimation::waving, false}, true));
        EXPECT_EQ(state, before);
    }
    CompanionMotionPlaybackState state;
    EXPECT_FALSE(state.accept(std::nullopt, true));
    EXPECT_EQ(state, CompanionMotionPlaybackState());
}

TEST(CompanionMotionPlaybackState, RemembersTheLast128Identities) {
    CompanionMotionPlaybackState state;
    std::vector<CompanionMotionEvent> events(129);
    for (const auto& event : events) ASSERT_TRUE(state.accept(event, true));
    EXPECT_EQ(state.recentEventIDs().size(), 128u);
    // The 129th event pushes out the oldest. Accepting that one again then pushes out events[1],
    // now at the front.
    EXPECT_FALSE(state.hasConsumed(events.front().id));
    EXPECT_TRUE(state.hasConsumed(events[1].id));
    EXPECT_EQ(state.recentEventIDs().front(), events[1].id);
    EXPECT_TRUE(state.accept(events.front(), true));
    EXPECT_FALSE(state.hasConsumed(events[1].id));
}

TEST(CompanionMotionPlaybackState, FinishEndsOnlyTheActiveEventOnce) {
    CompanionMotionPlaybackState state;
    const CompanionMotionEvent a, b;
    ASSERT_TRUE(state.accept(a, true));
    // The dropped event still ends the one that was playing, so finishing a afterwards finds
    // nothing active.
    EXPECT_FALSE(state.accept(b, false));
    EXPECT_FALSE(state.activeEvent());
    EXPECT_FALSE(state.finish(a.id));

    const CompanionMotionEvent c;
    ASSERT_TRUE(state.accept(c, true));
    EXPECT_FALSE(state.finish(a.id));
    EXPECT_TRUE(state.finish(c.id));
    EXPECT_FALSE(state.finish(c.id));
}

}  // namespace ploven::companionMotionPlaybackStateTests
