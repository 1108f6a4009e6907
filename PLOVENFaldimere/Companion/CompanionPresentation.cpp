/*
 * Turns a session, its request state and the reader's activity into what the companion panel
 * displays and permits. `ofPanel` picks the session and gathers the live inputs, the constructor
 * derives each field from them, and `CompanionSpritePresentation::panel` maps the resulting
 * animation to sprite data. The result holds copies and no pointer into the session, so it stays
 * valid when the session changes. That lets the two `permits` guards compare an older value with a
 * fresh one.
 */
#include "PLOVENFaldimere/Companion/CompanionPresentation.hpp"

#include "PLOVENCore/Catalogue/FeatureID.hpp"
#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <algorithm>
#include <ranges>

namespace ploven {

namespace {

// `status` is a view, so it must refer to text that outlives the caption; string literals do. The
// constructor copies it into a `std::string`.
struct CompanionCaption {
    std::string_view status;
    CompanionAnimation animation;
};

// An active request's caption by its phase.
CompanionCaption requestCaption(const WorkspaceSessionRequestPhase& phase) {
    using Phase = WorkspaceSessionRequestPhase;
    if (std::holds_alternative<Phase::Waiting>(phase.value)) return {"Waiting for capacity", CompanionAnimation::waiting};
    if (std::holds_alternative<Phase::ReleasingModel>(phase.value)) return {"Releasing model", CompanionAnimation::waiting};
    if (std::holds_alternative<Phase::PreparingModel>(phase.value)) return {"Preparing model", CompanionAnimation::working};
    if (std::holds_alternative<Phase::Generating>(phase.value)) return {"Generating response", CompanionAnimation::working};
    // Reached for a phase that matches none of the alternatives tested above.
    return {"Preparing request", CompanionAnimation::working};
}

CompanionCaption replyCaption(PLOVENTurnState state) {
    switch (state) {
        case PLOVENTurnState::completed: return {"Response ready", CompanionAnimation::review};
        case PLOVENTurnState::cancelled: return {"Response stopped", CompanionAnimation::idle};
        case PLOVENTurnState::failed: return {"Response needs attention", CompanionAnimation::failed};
        // Asked only when no request is active, so a turn still marked as streaming has nothing
        // driving it here and reads "Ready".
        case PLOVENTurnState::streaming: break;
    }
    return {"Ready", CompanionAnimation::idle};
}

// The source the reader speaks or waits for; a voice preview reads no turn.
std::optional<std::string> readerSource(const ReaderActivity& activity) {
    // A preview must answer none here; falling through to `sourceID()` could report the preview's
    // source as a turn being read.
    if (const auto* speaking = activity.speakingState()) {
        return speaking->isPreview ? std::nullopt : std::optional<std::string>(speaking->sourceID);
    }
    return activity.sourceID();
}

}  // namespace

CompanionPresentation::CompanionPresentation(const PLOVENSession* session, const WorkspaceSessionRequestPhase& phase,
                                             const std::optional<UUID>& activeRequestID, bool stopping, bool hardStop,
                                             const ReaderActivity& readerActivity, bool readerEnabled)
    : requestID(activeRequestID), isStopping(stopping), offersHardStop(hardStop && activeRequestID) {
    // Set before the null check, so a request can be stopped even when its session was not found.
    canStop = requestID.has_value();
    if (!session) {
        sessionTitle = noSessionTitle;
        status = "Open Companion Mode to start a conversation";
        return;
    }
    sessionID = session->id;
    sessionTitle = session->title;
    canFocusComposer = !session->isArchived;

    const PLOVENTurn* assistant = latestAssistantTurn(*session);
    if (assistant) latestAssistantID = assistant->id;
    // While a request is active the latest assistant turn may belong to an earlier exchange, so
    // its outcome is not reported as a reaction. Cancelled and streaming turns leave the reaction
    // empty.
    if (!requestID && assistant) {
        if (assistant->state == PLOVENTurnState::completed) terminalReaction = CompanionAnimation::review;
        if (assistant->state == PLOVENTurnState::failed) terminalReaction = CompanionAnimation::failed;
    }
    canRead = readerEnabled && assistant && !assistant->finalAnswerText().empty();

    // A turn's source is its id in upper case, exactly.
    if (const auto source = readerSource(readerActivity)) {
        const auto id = UUID::parse(*source);
        // Formatting the parsed id again and comparing rejects other spellings of the same id,
        // such as lower case. The search then drops a turn of another session, so reading there
        // leaves this caption alone.
        if (id && id->uuidString() == *source &&
            std::ranges::find(session->turns, *id, &PLOVENTurn::id) != session->turns.end()) {
            readingSourceID = source;
        }
    }

    // The first matching case wins: stopping, reading, active request, archived, latest reply. For
    // example, reading an old turn while a new reply is generated shows "Reading aloud", and
    // "Generating response" returns once the reading ends.
    CompanionCaption caption{"Ready", CompanionAnimation::idle};
    if (isStopping) {
        caption = {offersHardStop ? "Hard Stop available" : "Stopping\u2026", CompanionAnimation::waiting};
    } else if (readingSourceID) {
        caption = readerActivity.isWaitingForMoreText() ? CompanionCaption{"Waiting for more text", CompanionAnimation::waiting}
                                                        : CompanionCaption{"Reading aloud", CompanionAnimation::working};
    } else if (requestID) {
        caption = requestCaption(phase);
    } else if (session->isArchived) {
        caption = {"Archived Session", CompanionAnimation::idle};
    } else if (assistant) {
        caption = replyCaption(assistant->state);
    }
    status = caption.status;
    animation = caption.animation;
}

// The reversed view refers to `session.turns` without copying, so the pointer leads to the stored
// turn and holds only until the session or its turns change.
const PLOVENTurn* CompanionPresentation::latestAssistantTurn(const PLOVENSession& session) {
    const auto reversed = session.turns | std::views::reverse;
    const auto latest = std::ranges::find(reversed, PLOVENTurnRole::assistant, &PLOVENTurn::role);
    return latest == reversed.end() ? nullptr : &*latest;
}

CompanionPresentation CompanionPresentation::ofPanel(const WorkspaceModel& model, const ReaderService& reader,
                                                     const CompanionDesktopState& state) {
    // In call mode an empty call session is not replaced by the selected one; the panel then shows
    // no session.
    const std::optional<UUID> shown = state.mode() == CompanionDesktopState::InteractionMode::call
                                          ? state.callSessionID()
                                          : state.windowState().selectedSessionID();
    const bool readerEnabled = model.featureEnabled(FeatureID::sessionReader, {});
    if (!shown) {
        return {nullptr, {}, std::nullopt, false, false, reader.activity(), readerEnabled};
    }
    // Read in place: a streaming reply changes the session many times a second.
    const auto& sessions = model.sessions();
    // An id without a session gives a null pointer, yet the request state is still looked up by
    // that id.
    const auto session = std::ranges::find(sessions, *shown, &PLOVENSession::id);
    return {session == sessions.end() ? nullptr : &*session,
            model.requestPhase(*shown),
            model.companionActiveRequestID(*shown),
            model.isStoppingRequest(*shown),
            model.canHardStopRequest(*shown),
            reader.activity(),
            readerEnabled};
}

// Two empty optionals compare equal, so each id is also tested for presence; otherwise two
// presentations without a session would match.
bool CompanionPresentation::permitsReadingStop(const CompanionPresentation& current) const {
    return sessionID && sessionID == current.sessionID && readingSourceID && readingSourceID == current.readingSourceID;
}

// `canRead` comes from `current`, so switching reading off after the control was drawn refuses the
// action. A newer reply changes the latest id and refuses it too.
bool CompanionPresentation::permitsReadLatest(const CompanionPresentation& current) const {
    return sessionID && sessionID == current.sessionID && latestAssistantID &&
           latestAssistantID == current.latestAssistantID && current.canRead;
}

CompanionSpritePresentation CompanionSpritePresentation::panel(const CompanionPresentation& presentation,
                                                               const PanelInputs& inputs) {
    const bool paused = inputs.isConversationPaused;
    const bool endOfReply =
        presentation.animation == CompanionAnimation::review || presentation.animation == CompanionAnimation::failed;
    // Pausing forces `idle`, stops the animation and clears listening, while the event and look
    // direction pass through unchanged.
    return {
        .character = inputs.character,
        .animation = paused || endOfReply ? CompanionAnimation::idle : presentation.animation,
        .size = inputs.size,
        .isAnimating = inputs.isVisible && inputs.enabled && inputs.animationsEnabled && !paused && !inputs.reduceMotion,
        .lookDirection = inputs.lookDirection,
        .event = inputs.event,
        .lookSectorCount = panelLookSectorCount,
        .isListening = !paused && inputs.inputState == CompanionVoiceInputState::listening,
        .outfit = inputs.outfit,
    };
}

}  // namespace ploven
