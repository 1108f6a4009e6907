#include "PLOVENCore/SessionData/PLOVENSession.hpp"

namespace ploven {

std::size_t PLOVENSession::recoverInterruptedAssistantTurns(const Date& at) {
    std::size_t closed = 0;
    for (PLOVENTurn& turn : turns) {
        if (turn.role != PLOVENTurnRole::assistant || turn.state != PLOVENTurnState::streaming) continue;
        turn.state = PLOVENTurnState::failed;
        turn.completedAt = at;
        turn.recordTerminal(at);
        turn.errorCode = RuntimeErrorCode::serviceUnavailable;
        turn.errorMessage = std::string(interruptedGenerationMessage);
        ++closed;
    }
    if (closed > 0) updatedAt = at;
    return closed;
}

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
