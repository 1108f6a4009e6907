/*
 * Keeps the model choice in the preferences and the model recorded on the companion's conversation
 * in step. Selecting stores the choice first and then applies it, because applying reads it back
 * from the preferences; if that fails, the earlier choice is restored. Applying also tries to fill
 * in a first choice when none was ever made. The functions hold no state of their own and report a
 * refusal as a message or as false.
 */
#include "PLOVENFaldimere/Companion/CompanionModelSelection.hpp"

#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <algorithm>

namespace ploven {

namespace {

// The current character's choice of the state's preferences.
std::optional<CompanionModelChoice> currentChoice(const CompanionDesktopState& state) {
    return state.preferences().modelChoice(state.preferences().character());
}

// Id and revision must both match, so another revision of the same model does not count, nor does
// a model without a revision.
bool isUsable(const CuratedModel& model, const CompanionModelChoice& choice) {
    return model.id == choice.id && model.revision && *model.revision == choice.revision;
}

// The result points into the workspace's own session list, so it is meant for immediate use; null
// when no session has the id.
const PLOVENSession* findSession(const WorkspaceModel& workspace, const UUID& id) {
    const auto& sessions = workspace.sessions();
    const auto session = std::ranges::find(sessions, id, &PLOVENSession::id);
    return session == sessions.end() ? nullptr : &*session;
}

}  // namespace

// The first reason that applies is returned. Without a conversation only an open call stands in
// the way, so a choice can be made before a conversation exists.
std::optional<std::string> companionModelSelectionIssue(const WorkspaceModel& workspace, const CompanionDesktopState& state) {
    if (state.isCallOpen()) return "End the current call before changing its model.";
    const auto& conversationID = state.conversationID();
    if (!conversationID) return std::nullopt;
    if (!state.ownsSession(*conversationID)) return "Reopen Companion Mode before changing its model.";
    if (workspace.isRequestActive(*conversationID)) {
        return "Wait for the current response to finish or stop before changing the model.";
    }
    if (state.isPreparingAttachments()) return "Wait for attachment preparation to finish before changing the model.";
    return std::nullopt;
}

bool companionModelIsApplied(const WorkspaceModel& workspace, const CompanionDesktopState& state) {
    const auto& conversationID = state.conversationID();
    if (!conversationID || !state.ownsSession(*conversationID)) return false;
    const PLOVENSession* session = findSession(workspace, *conversationID);
    if (!session || session->isArchived) return false;
    const auto choice = currentChoice(state);
    if (workspace.companionModelIssue(choice)) return false;
    // Both parts are compared, so a session still on an earlier revision of the chosen model
    // counts as not applied.
    return session->selectedModelID == choice->id && session->selectedModelRevision == choice->revision;
}

bool initializeCompanionModelIfNeeded(WorkspaceModel& workspace, CompanionDesktopState& state) {
    if (!workspace.featureEnabled(FeatureID::sessionCompanion, {}) || state.preferences().hasInitializedModelChoice() ||
        companionModelSelectionIssue(workspace, state)) {
        return false;
    }
    const auto& preferred = workspace.localModels().preferredSessionModelID();
    if (!preferred) return false;
    // Held in a local because the iterator found next points into it.
    const auto models = workspace.localModels().enabledInstalledModels();
    const auto model = std::ranges::find(models, *preferred, &CuratedModel::id);
    // A choice records a revision as well as an id, so a preferred model without one cannot become
    // the first choice.
    if (model == models.end() || !model->revision) return false;
    const CompanionModelChoice choice{model->id, *model->revision};
    if (workspace.companionModelIssue(choice)) return false;
    return state.preferences().initializeModelChoiceIfNeeded(choice);
}

bool applyCompanionModel(WorkspaceModel& workspace, CompanionDesktopState& state) {
    // The result does not matter here: false also means that a choice was made earlier. A choice
    // that is still missing is caught further down.
    initializeCompanionModelIfNeeded(workspace, state);
    const auto& conversationID = state.conversationID();
    if (!conversationID || !state.ownsSession(*conversationID)) return false;
    const PLOVENSession* session = findSession(workspace, *conversationID);
    if (!session || session->isArchived) return false;
    // Registered even when a check below refuses.
    workspace.registerCompanionConversation(*conversationID);
    if (workspace.isRequestActive(*conversationID)) return false;
    const auto choice = currentChoice(state);
    if (!choice || workspace.companionModelIssue(choice)) return false;
    // Tested before the attachment check, so a model already in use reports success even while
    // attachments are being prepared.
    if (companionModelIsApplied(workspace, state)) return true;
    if (state.isPreparingAttachments()) return false;
    const auto models = workspace.localModels().enabledInstalledModels();
    const auto model = std::ranges::find_if(models, [&](const CuratedModel& m) { return isUsable(m, *choice); });
    if (model == models.end()) return false;
    return workspace.selectLocalModel(*model, *conversationID);
}

// The system has a single companion character, which is always the current one.
bool selectCompanionModel(WorkspaceModel& workspace, const std::optional<CompanionModelChoice>& choice, CompanionCharacter,
                          CompanionDesktopState& state) {
    if (choice && workspace.companionModelIssue(choice)) return false;
    return selectCompanionModel(workspace, choice, state);
}

bool selectCompanionModel(WorkspaceModel& workspace, const std::optional<CompanionModelChoice>& choice,
                          CompanionDesktopState& state) {
    if (!workspace.featureEnabled(FeatureID::sessionCompanion, {}) || companionModelSelectionIssue(workspace, state)) {
        return false;
    }
    if (choice && workspace.companionModelIssue(choice)) return false;
    CompanionPreferences& preferences = state.preferences();
    // The choice and its flag are both read before the store, since setting a choice marks it as
    // initialized and a rollback needs the old flag.
    const auto previous = currentChoice(state);
    const bool wasInitialized = preferences.hasInitializedModelChoice();
    preferences.setModelChoice(choice, preferences.character());
    // Clearing the choice leaves the conversation's model as it is.
    if (!choice) return true;
    // The placeholder id only keeps the lookup well formed; the next test handles a missing
    // conversation by itself.
    const PLOVENSession* session = findSession(workspace, state.conversationID().value_or(UUID()));
    // Applied later, once a usable conversation exists.
    if (!state.conversationID() || !session || session->isArchived) return true;
    if (applyCompanionModel(workspace, state)) return true;
    // If no choice had ever been made, this also clears the flag again, so a later automatic first
    // choice remains possible.
    preferences.restoreModelChoice(previous, wasInitialized);
    return false;
}

}  // namespace ploven
