#pragma once

// One-shot companion motions. Views keep the latest requested event and hand it to the sprite player
// on every update, so the same event arrives many times: the playback state plays each at most once,
// remembers which one is playing and ends it when its animation finishes. Main thread.

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Companion/VeskSpriteManifest.hpp"

#include <deque>
#include <optional>
#include <unordered_set>

namespace ploven {

struct CompanionMotionEvent {
    UUID id = UUID::random();
    CompanionAnimation animation = CompanionAnimation::waving;
    // True: while a view that was never visible cannot show it, the event waits unconsumed.
    bool defersUntilVisible = false;

    friend bool operator==(const CompanionMotionEvent&, const CompanionMotionEvent&) = default;
};

class CompanionMotionPlaybackState {
public:
    // Identities remembered; older ones are forgotten and would be accepted again.
    static constexpr std::size_t rememberedEventCount = 128;

    // True when the event is new and became the active event. A new event is consumed either way:
    // with `canAnimate` false it is dropped for good. A newly accepted event replaces the active one.
    bool accept(const std::optional<CompanionMotionEvent>& event, bool canAnimate);
    // True when `id` was the active event, which has now ended; a late finish of a replaced event
    // changes nothing.
    bool finish(const UUID& id);
    // Drops the active event without finishing it; its identity stays consumed.
    void clearActiveEvent() { activeEvent_.reset(); }

    const std::optional<UUID>& lastEventID() const { return lastEventID_; }
    const std::optional<CompanionMotionEvent>& activeEvent() const { return activeEvent_; }
    bool hasConsumed(const UUID& id) const { return consumedEventIDs_.contains(id); }
    const std::deque<UUID>& recentEventIDs() const { return recentEventIDs_; }

    friend bool operator==(const CompanionMotionPlaybackState&, const CompanionMotionPlaybackState&) = default;

private:
    std::optional<UUID> lastEventID_;
    std::optional<CompanionMotionEvent> activeEvent_;
    std::unordered_set<UUID> consumedEventIDs_;
    std::deque<UUID> recentEventIDs_;
};

}  // namespace ploven
