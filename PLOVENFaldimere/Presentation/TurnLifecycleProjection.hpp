#pragma once

// The recorded milestones of one reply's request as rows with fixed labels and details, in time order,
// so that a user can audit what happened to it. A pure function of the turn.

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/SessionData/PLOVENTurn.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ploven {

struct TurnLifecycleEvent {
    enum class Kind { requestCaptured = 0, assistantTurnCreated, generationStarted, firstChunk, lastChunk, terminal };
    // Nothing for an integer that names no kind.
    static std::optional<Kind> kindFromRawValue(int rawValue);

    Kind kind = Kind::assistantTurnCreated;
    Date occurredAt;
    std::string label;
    std::string detail;

    // The kind's raw value, "-", and the time in seconds since 2001 in shortest decimal form ("3-100.5").
    std::string id() const;

    friend bool operator==(const TurnLifecycleEvent&, const TurnLifecycleEvent&) = default;
};

namespace TurnLifecycleProjection {

// Empty for a user turn; otherwise every recorded milestone, stably sorted by time.
std::vector<TurnLifecycleEvent> events(const PLOVENTurn& turn);

}  // namespace TurnLifecycleProjection

}  // namespace ploven
