// The workspace model's companion conversations: ordinary sessions that carry a companion
// character. Their creation, the set of those bound to their exact model, their automatic titles,
// whether a companion model choice can be used and the models the companion can choose.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Workspace/CompanionSessionTitle.hpp"

#include <algorithm>

namespace ploven {

// Returns nullopt without creating anything unless the store was loaded successfully, both
// features are on and no shutdown was requested. No model is chosen here, unlike in
// createCompanionCall.
std::optional<UUID> WorkspaceModel::createCompanionConversation(CompanionCharacter character) {
    if (!isSessionStoreLoaded_ || !didLoadSessionStoreSuccessfully_ || !featureEnabled(FeatureID::sessionCompanion, {}) ||
        persistence_->isShutdownRequested() || !featureEnabled(FeatureID::sessionCreate, {})) {
        return std::nullopt;
    }
    PLOVENSession session;
    session.createdAt = Date::now();
    // The title is made from the same instant as createdAt, in the current time zone, so the two
    // cannot disagree.
    session.title = CompanionSessionTitle::make(session.createdAt, character, currentTimeZone_());
    return insertCompanionSession(std::move(session), character);
}

// Needs voice input and a usable model on top of what a conversation needs. The test of choice
// guards the dereferences below, and a reason returned by companionModelIssue is dropped: the
// caller sees just nullopt.
std::optional<UUID> WorkspaceModel::createCompanionCall(CompanionCharacter character,
                                                        const std::optional<CompanionModelChoice>& choice) {
    if (!isSessionStoreLoaded_ || !didLoadSessionStoreSuccessfully_ || !featureEnabled(FeatureID::sessionCompanion, {}) ||
        !featureEnabled(FeatureID::sessionVoiceInput, {}) || persistence_->isShutdownRequested() ||
        !featureEnabled(FeatureID::sessionCreate, {}) || !choice || companionModelIssue(choice)) {
        return std::nullopt;
    }
    PLOVENSession session;
    session.createdAt = Date::now();
    session.title = std::string(companionVoiceChatTitlePrefix) + CompanionSessionTitle::timestamp(session.createdAt, currentTimeZone_());
    // The id and the revision are stored together, which ties the call to that exact revision and
    // not to whichever one is installed later.
    session.selectedModelID = choice->id;
    session.selectedModelRevision = choice->revision;
    return insertCompanionSession(std::move(session), character);
}

// Shared end of both creation methods. The session must be in sessions_ before it is registered,
// because registerCompanionConversation looks it up by id and would otherwise add nothing.
UUID WorkspaceModel::insertCompanionSession(PLOVENSession session, CompanionCharacter character) {
    session.id = UUID::random();
    session.updatedAt = session.createdAt;
    session.companionCharacter = storedCompanionCharacter(character);
    std::vector<PLOVENSession> sessions = sessions_;
    // Placed at the front, where the newest session belongs in a list ordered by updatedAt
    // descending.
    sessions.insert(sessions.begin(), session);
    setSessions(std::move(sessions));
    registerCompanionConversation(session.id);
    persist(session);
    return session.id;
}

void WorkspaceModel::registerCompanionConversation(const UUID& sessionID) {
    // Ids whose session no longer exists are dropped on each registration, so the set does not
    // keep growing with deleted sessions.
    std::erase_if(companionExactModelSessionIDs_, [this](const UUID& id) { return !findSession(id); });
    const PLOVENSession* found = findSession(sessionID);
    // An archived session, or one without a character, is not added. The set is keyed by id, so
    // registering a session twice changes nothing.
    if (found && !found->isArchived && found->companionCharacter) companionExactModelSessionIDs_.insert(sessionID);
}

// Turns an ordinary session into a companion one. A character already set is kept, and only a
// session without one gets the default; an unknown id is ignored.
void WorkspaceModel::markCompanionSession(const UUID& sessionID) {
    const PLOVENSession* found = findSession(sessionID);
    if (!found) return;
    if (!found->companionCharacter) {
        // Works on a copy, because found points at the model's own record, which replaceSession is
        // about to change.
        PLOVENSession session = *found;
        session.companionCharacter = PLOVENCompanionCharacter::ploven;
        replaceSession(session);
        // At once: a request that fails before its turns are appended would otherwise leave the
        // store without the character the session shows.
        persist(session);
    }
    registerCompanionConversation(sessionID);
}

void WorkspaceModel::updateCompanionLastActiveTitleIfNeeded(std::size_t sessionIndex, const Date& acceptedAt) {
    if (sessionIndex >= sessions_.size()) return;
    const PLOVENSession& current = sessions_[sessionIndex];
    if (!current.companionCharacter) return;
    const CompanionCharacter character = companionCharacter(*current.companionCharacter);
    const std::string_view name = displayName(character);
    // The previous activity time is what an automatic title would have been built from. If the
    // present title matches neither automatic form, it counts as chosen by the user and is left
    // alone.
    const Date previous = CompanionSessionTitle::lastAcceptedActivity(current);
    if (!CompanionSessionTitle::isAutomaticLocalTitle(current.title, previous, name) &&
        !CompanionSessionTitle::isLegacyAutomaticTitle(current.title, current, name)) {
        return;
    }
    PLOVENSession session = current;
    session.title = CompanionSessionTitle::make(acceptedAt, character, currentTimeZone_());
    replaceSession(session);
}

// Answers nullopt when the choice can be used, otherwise the text of the first check that fails:
// no choice, malformed choice, revision not in the catalogue, then not installed or disabled.
std::optional<std::string> WorkspaceModel::companionModelIssue(const std::optional<CompanionModelChoice>& choice) const {
    if (!choice) return "Choose a model in the Companion’s Model and message options or Settings → Companion.";
    if (!choice->isValid()) {
        return "The saved companion model choice is invalid. Choose another model in the Companion’s Model and message "
               "options or Settings → Companion.";
    }
    const auto& catalogue = localModels_->catalogue();
    const bool inCatalogue = catalogue && std::any_of(catalogue->models.begin(), catalogue->models.end(), [&](const CuratedModel& m) {
                                 // Both sides are compared as optionals, so a catalogue entry
                                 // without a revision never matches. With no catalogue loaded at
                                 // all, the choice counts as unavailable.
                                 return m.id == choice->id && m.revision == std::optional<std::string>(choice->revision);
                             });
    if (!inCatalogue) return "The selected Local model revision is unavailable. Choose another companion model.";
    const auto state = localModels_->states().find(choice->id);
    // A model without a recorded state is treated like one that is not installed, and the iterator
    // is not dereferenced in that case.
    if (state == localModels_->states().end() || state->second != LocalModelState::installed ||
        localModels_->disabledModelIDs().contains(choice->id)) {
        return "The selected companion model is not installed and enabled. Review Settings → Models.";
    }
    return std::nullopt;
}

std::vector<CompanionModelOption> WorkspaceModel::companionModelOptions() const {
    std::vector<CompanionModelOption> options;
    for (const CuratedModel& model : localModels_->enabledInstalledModels()) {
        // A choice is made of an id and a revision, so models without a revision or with an
        // unacceptable identifier are left out and cannot be offered.
        if (!model.revision || !CompanionModelChoice::validIdentifier(model.id) ||
            !CompanionModelChoice::validIdentifier(*model.revision)) {
            continue;
        }
        options.push_back({CompanionModelChoice{model.id, *model.revision}, "Local · " + model.displayName});
    }
    return options;
}

}  // namespace ploven
