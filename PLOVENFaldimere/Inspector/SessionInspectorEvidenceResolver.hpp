#pragma once

// The lookups from the window's inspected turn to the evidence the inspector shows: the turn itself,
// the request snapshot that records its request and the reply that answered it. Pure functions of
// the session value; they compare identifiers only and give ties to the earliest turn.

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"

#include <optional>

namespace ploven::SessionInspectorEvidenceResolver {

// The first turn of that id; none without an id or when the session holds no such turn.
const PLOVENTurn* selectedTurn(const std::optional<UUID>& id, const PLOVENSession& session);
// The turn's own snapshot, else that of the first user turn of its request that carries one.
const PLOVENRequestSnapshot* snapshot(const PLOVENTurn* turn, const PLOVENSession& session);
// An assistant turn itself, else the first assistant turn of its request.
const PLOVENTurn* assistantTurn(const PLOVENTurn* turn, const PLOVENSession& session);

}  // namespace ploven::SessionInspectorEvidenceResolver
