/*
 * Repairs replies left streaming by an unclean shut-down and converts sessions to and from JSON.
 * Recovery walks the turns, works out when each unfinished reply was last known to run, and closes
 * it as failed at that time. Decoding leaves such replies streaming, so recovery is a separate
 * step after loading.
 */
#include "PLOVENCore/SessionData/PLOVENSession.hpp"

#include <algorithm>

namespace ploven {

namespace {

// The last moment the stored reply is known to have been running: its start, or the last batch it saved.
// The time the application was dead, up to the load that finds the reply, belongs to no reply.
Date interruptionTime(const PLOVENTurn& turn, const Date& loadedAt) {
    // A reply without metrics, or with none of these times set, falls back to its creation time.
    // Created at 10:00 with its last chunk at 10:05 and loaded at 12:00, it ends at 10:05.
    Date latest = turn.createdAt;
    if (const auto& metrics = turn.generationMetrics) {
        for (const auto& seen : {metrics->generationStartedAt, metrics->firstChunkAt, metrics->lastChunkAt}) {
            if (seen) latest = std::max(latest, *seen);
        }
    }
    // A stored time can lie after the load if the clock was set back; the cap keeps the end from
    // falling in the future.
    return std::min(latest, loadedAt);
}

}  // namespace

// Text, segments and raw output are left untouched, which is what preserves the partial reply.
// Closed turns are no longer streaming, so a second run finds nothing and returns 0.
std::size_t PLOVENSession::recoverInterruptedAssistantTurns(const Date& at) {
    std::size_t closed = 0;
    for (PLOVENTurn& turn : turns) {
        if (turn.role != PLOVENTurnRole::assistant || turn.state != PLOVENTurnState::streaming) continue;
        const Date interrupted = interruptionTime(turn, at);
        turn.state = PLOVENTurnState::failed;
        turn.completedAt = interrupted;
        turn.recordTerminal(interrupted);
        turn.errorCode = RuntimeErrorCode::serviceUnavailable;
        turn.errorMessage = std::string(interruptedGenerationMessage);
        ++closed;
    }
    // A session with nothing to recover keeps its `updatedAt`, so merely loading it does not make
    // it look recently changed.
    if (closed > 0) updatedAt = at;
    return closed;
}

// The three lists are marked `emptyWhenMissing`; the other fields use the default handling.
constexpr auto plovenSessionFields = jsonFields(
    jsonField("id", &PLOVENSession::id),
    jsonField("title", &PLOVENSession::title),
    jsonField("createdAt", &PLOVENSession::createdAt),
    jsonField("updatedAt", &PLOVENSession::updatedAt),
    jsonField("isPinned", &PLOVENSession::isPinned),
    jsonField("isArchived", &PLOVENSession::isArchived),
    jsonField("projectID", &PLOVENSession::projectID),
    jsonField("folderID", &PLOVENSession::folderID),
    jsonField("selectedModelID", &PLOVENSession::selectedModelID),
    jsonField("selectedModelRevision", &PLOVENSession::selectedModelRevision),
    jsonField("companionCharacter", &PLOVENSession::companionCharacter),
    jsonField("qwen4Configuration", &PLOVENSession::qwen4Configuration),
    jsonField("contextSummary", &PLOVENSession::contextSummary),
    jsonField("attachments", &PLOVENSession::attachments, emptyWhenMissing),
    jsonField("attachmentRejections", &PLOVENSession::attachmentRejections, emptyWhenMissing),
    jsonField("turns", &PLOVENSession::turns, emptyWhenMissing));

Json PLOVENSession::toJSON(JSONForm form) const {
    return plovenSessionFields.encode(*this, form);
}

PLOVENSession PLOVENSession::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return plovenSessionFields.decode(json, context);
}

void PLOVENSession::hash(Hasher& hasher) const { plovenSessionFields.hash(*this, hasher); }

}  // namespace ploven
