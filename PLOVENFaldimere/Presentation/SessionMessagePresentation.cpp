/*
 * Derives a message header from a turn and the catalogue, and writes that header with the message
 * as plain text. resolve fills the labels, dates and optional fields, and copyWithMetadata later
 * prints whichever optional parts are present. Dates and durations leave resolve as raw values, so
 * the caller must localise them before asking for the copy text.
 */
#include "PLOVENFaldimere/Presentation/SessionMessagePresentation.hpp"

#include "PLOVENFaldimere/Workspace/LocalModelAuditMetadata.hpp"

#include <algorithm>

namespace ploven {

namespace {

// The order of the tests matters. A user turn is "Sent" whatever its state, and a turn without a
// completion time is "Started" even if its state is failed.
std::string timestampVerbOf(const PLOVENTurn& turn) {
    if (turn.role == PLOVENTurnRole::user) return "Sent";
    if (!turn.completedAt) return "Started";
    switch (turn.state) {
    case PLOVENTurnState::completed:
        return "Completed";
    case PLOVENTurnState::cancelled:
        return "Stopped";
    case PLOVENTurnState::failed:
        return "Failed";
    case PLOVENTurnState::streaming:
        return "Started";
    }
    return "Started";
}

// Unlike the verb, this ignores the completion time, so a failed turn without one reads "Started"
// with the state "Failed".
std::string stateLabelOf(PLOVENTurnState state) {
    switch (state) {
    case PLOVENTurnState::completed:
        return "Completed";
    case PLOVENTurnState::streaming:
        return "Generating";
    case PLOVENTurnState::cancelled:
        return "Stopped";
    case PLOVENTurnState::failed:
        return "Failed";
    }
    return "Failed";
}

}  // namespace

SessionMessagePresentation SessionMessagePresentation::resolve(const PLOVENTurn& turn,
                                                               const std::optional<CuratedModelCatalogue>& catalogue) {
    const auto metadata = LocalModelAuditMetadata::resolve(turn.modelID, turn.modelRevision, catalogue);
    const bool isAssistant = turn.role == PLOVENTurnRole::assistant;
    SessionMessagePresentation presentation;
    presentation.roleLabel = isAssistant ? "PLOVEN" : "You";
    // Without metadata the raw model id stands in, so the copied text still identifies the model.
    presentation.modelDisplayName = metadata ? metadata->displayName : turn.modelID;
    presentation.modelID = turn.modelID;
    presentation.modelRevision = turn.modelRevision;
    presentation.timestampDate = isAssistant && turn.completedAt ? *turn.completedAt : turn.createdAt;
    presentation.timestampVerb = timestampVerbOf(turn);
    if (isAssistant) {
        presentation.stateLabel = stateLabelOf(turn.state);
        if (turn.completedAt) {
            // A completion time earlier than the creation time, as after a clock change, would
            // give a negative span. Created at 100 and completed at 98.5 yields 0 instead of -1.5.
            presentation.durationSeconds =
                std::max(0.0, turn.completedAt->secondsSinceReferenceDate() - turn.createdAt.secondsSinceReferenceDate());
        }
    }
    return presentation;
}

std::string SessionMessagePresentation::copyWithMetadata(const std::string& message, const std::string& localizedTimestamp,
                                                         const std::optional<std::string>& localizedDuration) const {
    std::string text = roleLabel + "\nModel: " + modelDisplayName + "\n" + timestampVerb + ": " + localizedTimestamp;
    // Empty for user turns, whose copy text then goes straight from the timestamp to the message.
    if (stateLabel) text += "\nState: " + *stateLabel;
    if (localizedDuration) text += "\nDuration: " + *localizedDuration;
    text += "\n\n" + message;
    return text;
}

}  // namespace ploven
