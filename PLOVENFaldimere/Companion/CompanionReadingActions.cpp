/*
 * Guards the reading entries of a menu that can go stale while it stays open. Each action checks
 * the displayed presentation against one taken from the models at the moment of the click, and
 * reaches the reader only after every check has passed. The readLatest that takes the models
 * gathers that current state and hands it to the other overload, which does the comparison and
 * passes the text on.
 */
#include "PLOVENFaldimere/Companion/CompanionReadingActions.hpp"

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

namespace ploven {

bool CompanionReadingActions::readLatest(const CompanionPresentation& displayed, const CompanionPresentation& current,
                                         const PLOVENSession* session, ReaderService& reader,
                                         const CompanionPreferences& preferences) {
    if (!displayed.permitsReadLatest(current)) return false;
    // A null session matches only a presentation drawn without one, and the next check then turns
    // that pair away, so `session` can be dereferenced below.
    if ((session ? std::optional<UUID>(session->id) : std::nullopt) != displayed.sessionID) return false;
    if (!displayed.latestAssistantID || !current.canRead || !session) return false;
    // Only the newest reply: an older one is never read in its place.
    const PLOVENTurn* latest = CompanionPresentation::latestAssistantTurn(*session);
    // A reply that arrived after the menu was drawn has another id, so the entry does nothing.
    if (!latest || latest->id != *displayed.latestAssistantID) return false;
    const std::string text = latest->finalAnswerText();
    if (text.empty()) return false;
    reader.toggleMessage(latest->id.uuidString(), text, latest->state == PLOVENTurnState::streaming,
                         reader.playbackSettings(preferences.voiceProfileID(preferences.character())));
    return true;
}

bool CompanionReadingActions::stopReading(const CompanionPresentation& displayed, const WorkspaceModel& model,
                                          ReaderService& reader, const CompanionDesktopState& state) {
    if (!displayed.permitsReadingStop(CompanionPresentation::ofPanel(model, reader, state))) return false;
    if (!reader.activity().isReading(*displayed.readingSourceID)) return false;
    reader.stop(ReaderPlaybackCompletion::Outcome::interrupted);
    return true;
}

bool CompanionReadingActions::readLatest(const CompanionPresentation& displayed, const WorkspaceModel& model,
                                         ReaderService& reader, const CompanionDesktopState& state) {
    if (displayed.latestAssistantID == state.assistantTurnIDBeforePresentation()) return false;
    const CompanionPresentation current = CompanionPresentation::ofPanel(model, reader, state);
    const std::optional<PLOVENSession> session = displayed.sessionID ? model.session(displayed.sessionID) : std::nullopt;
    // The pointer refers to the local optional, which outlives this synchronous call.
    return readLatest(displayed, current, session ? &*session : nullptr, reader, state.preferences());
}

bool CompanionReadingActions::canReadLatest(const CompanionPresentation& presentation, const CompanionDesktopState& state) {
    return presentation.canRead && presentation.latestAssistantID != state.assistantTurnIDBeforePresentation();
}

}  // namespace ploven
