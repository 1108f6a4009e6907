/*
 * Takes a snapshot of a session's id, its turn count and its last turn at construction, then
 * prints or hashes that snapshot without going back to the session.
 */
#include "PLOVENFaldimere/SessionView/SessionTranscriptFollowRevision.hpp"

namespace ploven {

SessionTranscriptFollowRevision::SessionTranscriptFollowRevision(const PLOVENSession& session)
    : sessionID(session.id), turnCount(static_cast<std::int64_t>(session.turns.size())) {
    // back() needs at least one turn, so an empty session keeps the member defaults: empty
    // optionals and zero counts.
    if (session.turns.empty()) return;
    const PLOVENTurn& latest = session.turns.back();
    latestTurnID = latest.id;
    latestTurnState = latest.state;
    latestOutputUTF8Count = static_cast<std::int64_t>(latest.completeModelOutput().size());
    // A missing error message and an empty one both count as 0.
    latestErrorUTF8Count = latest.errorMessage ? static_cast<std::int64_t>(latest.errorMessage->size()) : 0;
}

std::string SessionTranscriptFollowRevision::text() const {
    // A session without turns gives its UUID followed by ":0:none:none:0:0".
    return sessionID.uuidString() + ":" + std::to_string(turnCount) + ":" +
           (latestTurnID ? latestTurnID->uuidString() : std::string("none")) + ":" +
           (latestTurnState ? std::string(enumText(*latestTurnState)) : std::string("none")) + ":" +
           std::to_string(latestOutputUTF8Count) + ":" + std::to_string(latestErrorUTF8Count);
}

void SessionTranscriptFollowRevision::hash(Hasher& hasher) const {
    hasher.combine(sessionID)
        .combine(turnCount)
        .combine(latestTurnID)
        .combine(latestTurnState)
        .combine(latestOutputUTF8Count)
        .combine(latestErrorUTF8Count);
}

}  // namespace ploven
