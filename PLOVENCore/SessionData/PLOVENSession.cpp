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

Json PLOVENSession::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("id", id)
        .set("title", title)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .set("isPinned", isPinned)
        .set("isArchived", isArchived)
        .set("projectID", projectID)
        .set("folderID", folderID)
        .set("selectedModelID", selectedModelID)
        .set("selectedModelRevision", selectedModelRevision)
        .set("companionCharacter", companionCharacter)
        .set("qwen4Configuration", qwen4Configuration)
        .set("contextSummary", contextSummary)
        .set("attachments", attachments)
        .set("attachmentRejections", attachmentRejections)
        .set("turns", turns)
        .take();
}

PLOVENSession PLOVENSession::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return {
        .id = reader.required<UUID>("id"),
        .title = reader.required<std::string>("title"),
        .createdAt = reader.required<Date>("createdAt"),
        .updatedAt = reader.required<Date>("updatedAt"),
        .isPinned = reader.required<bool>("isPinned"),
        .isArchived = reader.required<bool>("isArchived"),
        .projectID = reader.optional<UUID>("projectID"),
        .folderID = reader.optional<UUID>("folderID"),
        .selectedModelID = reader.optional<std::string>("selectedModelID"),
        .selectedModelRevision = reader.optional<std::string>("selectedModelRevision"),
        .companionCharacter = reader.optional<PLOVENCompanionCharacter>("companionCharacter"),
        .qwen4Configuration = reader.optional<RuntimeZuvozEvorRequest>("qwen4Configuration"),
        .contextSummary = reader.optional<PLOVENSessionSummary>("contextSummary"),
        .attachments = reader.listOrEmpty<PLOVENAcceptedAttachment>("attachments"),
        .attachmentRejections = reader.listOrEmpty<PLOVENRejectedAttachment>("attachmentRejections"),
        .turns = reader.listOrEmpty<PLOVENTurn>("turns"),
    };
}

void PLOVENSession::hash(Hasher& hasher) const {
    hasher.combine(id)
        .combine(title)
        .combine(createdAt)
        .combine(updatedAt)
        .combine(isPinned)
        .combine(isArchived)
        .combine(projectID)
        .combine(folderID)
        .combine(selectedModelID)
        .combine(selectedModelRevision)
        .combine(companionCharacter)
        .combine(qwen4Configuration)
        .combine(contextSummary)
        .combine(attachments)
        .combine(attachmentRejections)
        .combine(turns);
}

}  // namespace ploven
