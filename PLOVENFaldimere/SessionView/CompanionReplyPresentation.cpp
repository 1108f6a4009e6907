/*
 * Finds the last turn of a role and compares its id, or that of a pending request, with an id
 * recorded earlier.
 */
#include "PLOVENFaldimere/SessionView/CompanionReplyPresentation.hpp"

#include <algorithm>
#include <ranges>

namespace ploven::CompanionReplyPresentation {

namespace {

// The pointer leads into the session's own turns, so it holds only while they are unchanged;
// visibleAssistant therefore answers a copy.
const PLOVENTurn* lastTurn(const PLOVENSession& session, PLOVENTurnRole role) {
    const auto reversed = std::views::reverse(session.turns);
    const auto found = std::ranges::find(reversed, role, &PLOVENTurn::role);
    return found == reversed.end() ? nullptr : &*found;
}

}  // namespace

std::optional<PLOVENTurn> visibleAssistant(const PLOVENSession& session, const std::optional<UUID>& hiding) {
    const PLOVENTurn* turn = lastTurn(session, PLOVENTurnRole::assistant);
    if (!turn || (hiding && *hiding == turn->id)) return std::nullopt;
    return *turn;
}

bool hasNewUserTurn(const PLOVENSession& session, const std::optional<UUID>& since) {
    const PLOVENTurn* turn = lastTurn(session, PLOVENTurnRole::user);
    if (!turn) return false;
    return !since || *since != turn->id;
}

// With a pending A, a hidden A answers false, while a hidden B or none answers true.
bool showsPendingSubmission(const std::optional<UUID>& pendingRequestID, const std::optional<UUID>& hiding) {
    if (!pendingRequestID) return false;
    return !hiding || *hiding != *pendingRequestID;
}

}  // namespace ploven::CompanionReplyPresentation
