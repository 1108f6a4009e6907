/*
 * Finds the evidence by linear searches over the session's turns; the pointers returned refer into
 * the session or the given turn, so they last only while those stay alive and unchanged.
 */
#include "PLOVENFaldimere/Inspector/SessionInspectorEvidenceResolver.hpp"

#include <algorithm>

namespace ploven::SessionInspectorEvidenceResolver {

const PLOVENTurn* selectedTurn(const std::optional<UUID>& id, const PLOVENSession& session) {
    if (!id) return nullptr;
    const auto found = std::ranges::find(session.turns, *id, &PLOVENTurn::id);
    return found == session.turns.end() ? nullptr : &*found;
}

const PLOVENRequestSnapshot* snapshot(const PLOVENTurn* turn, const PLOVENSession& session) {
    if (!turn) return nullptr;
    if (turn->requestSnapshot) return &*turn->requestSnapshot;
    // Turns of one request share `requestID`, which leads from a reply to its prompt. Testing
    // `requestSnapshot` in the predicate passes over user turns without one and keeps the
    // dereference below valid.
    const auto found = std::ranges::find_if(session.turns, [&](const PLOVENTurn& candidate) {
        return candidate.requestID == turn->requestID && candidate.role == PLOVENTurnRole::user && candidate.requestSnapshot;
    });
    return found == session.turns.end() ? nullptr : &*found->requestSnapshot;
}

const PLOVENTurn* assistantTurn(const PLOVENTurn* turn, const PLOVENSession& session) {
    if (!turn) return nullptr;
    if (turn->role == PLOVENTurnRole::assistant) return turn;
    const auto found = std::ranges::find_if(session.turns, [&](const PLOVENTurn& candidate) {
        return candidate.requestID == turn->requestID && candidate.role == PLOVENTurnRole::assistant;
    });
    return found == session.turns.end() ? nullptr : &*found;
}

}  // namespace ploven::SessionInspectorEvidenceResolver
