/*
 * Filters repeated motion events by id: a set answers whether an id was seen, and a queue keeps
 * arrival order so that the oldest can be dropped. Both must change together.
 */
#include "PLOVENFaldimere/Companion/CompanionMotionPlaybackState.hpp"

namespace ploven {

bool CompanionMotionPlaybackState::accept(const std::optional<CompanionMotionEvent>& event, bool canAnimate) {
    if (!event || consumedEventIDs_.contains(event->id)) return false;
    consumedEventIDs_.insert(event->id);
    recentEventIDs_.push_back(event->id);
    // The 129th id pushes out the first, which bounds both containers.
    if (recentEventIDs_.size() > rememberedEventCount) {
        consumedEventIDs_.erase(recentEventIDs_.front());
        recentEventIDs_.pop_front();
    }
    lastEventID_ = event->id;
    activeEvent_ = canAnimate ? event : std::nullopt;
    return canAnimate;
}

bool CompanionMotionPlaybackState::finish(const UUID& id) {
    if (!activeEvent_ || activeEvent_->id != id) return false;
    activeEvent_.reset();
    return true;
}

}  // namespace ploven
