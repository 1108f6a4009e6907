// The workspace model's choice of the local model a session uses: the user's selection (which resets
// the session's worker when the model changes), the Default for a session without a choice, and the
// shared runtime status kept in step with the sessions' requests.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

std::optional<CuratedModel> WorkspaceModel::selectedInstalledModel(const std::optional<UUID>& sessionID) const {
    if (!sessionID) return std::nullopt;
    const auto found = std::ranges::find(sessions_, *sessionID, &PLOVENSession::id);
    if (found == sessions_.end() || !found->selectedModelID || !found->selectedModelRevision) return std::nullopt;
    const std::string& modelID = *found->selectedModelID;
    const auto state = localModels_->states().find(modelID);
    if (state == localModels_->states().end() || state->second != LocalModelState::installed) return std::nullopt;
    if (localModels_->disabledModelIDs().contains(modelID) || !localModels_->catalogue()) return std::nullopt;
    for (const auto& model : localModels_->catalogue()->models) {
        if (model.id == modelID && model.revision && model.revision == found->selectedModelRevision) return model;
    }
    return std::nullopt;
}

void WorkspaceModel::refreshRequestRuntimeStatus() {
    // Other operations set and clear these three.
    if (runtimeStatus_ != RuntimeStatus::checking && runtimeStatus_ != RuntimeStatus::loading &&
        runtimeStatus_ != RuntimeStatus::unavailable) {
        RuntimeStatus status = RuntimeStatus::available;
        using Request = WorkspaceSessionRequest;
        if (requests().anyIn<Request::Generating>()) {
            status = RuntimeStatus::generating;
        } else if (requests().anyIn<Request::Queued>()) {
            status = RuntimeStatus::waiting;
        } else if (requests().anyIn<Request::Preparing>()) {
            status = RuntimeStatus::preflighting;
        } else if (!loadedModelIDs_.empty()) {
            status = RuntimeStatus::ready;
        }
        setRuntimeStatus(status);
    }
    announceRequestStateChange();
}

void WorkspaceModel::assignSelectedModel(const CuratedModel& model, const UUID& sessionID) {
    if (!model.revision) return;
    const PLOVENSession* found = findSession(sessionID);
    if (!found) return;
    PLOVENSession session = *found;
    session.selectedModelID = model.id;
    session.selectedModelRevision = model.revision;
    session.updatedAt = Date::now();
    replaceSession(session);
    persist(session);
}

bool WorkspaceModel::selectLocalModel(const CuratedModel& model, const UUID& sessionID) {
    const auto state = localModels_->states().find(model.id);
    if (state == localModels_->states().end() || state->second != LocalModelState::installed) return false;
    if (localModels_->disabledModelIDs().contains(model.id)) return false;
    const PLOVENSession* found = findSession(sessionID);
    if (!found || found->isArchived || isRequestActive(sessionID) || workers().resetting.contains(sessionID)) {
        return false;
    }
    const bool sameModel = found->selectedModelID == model.id && found->selectedModelRevision == model.revision;
    assignSelectedModel(model, sessionID);
    if (sameModel || !sessionRuntimeClientFactory_) return true;

    // The next request loads the new model in a fresh worker.
    workers().resetting.insert(sessionID);
    workers().statuses[sessionID] = RuntimeStatus::checking;
    refreshRequestRuntimeStatus();
    QPointer<WorkspaceModel> workspace(this);
    AsyncTask::start([workspace, sessionID]() -> QCoro::Task<void> {
        if (!workspace) co_return;
        QCoro::Task<bool> release = workspace->releaseSessionWorker(sessionID, false);
        const bool released = co_await release;
        if (!workspace) co_return;
        workspace->workers().resetting.erase(sessionID);
        workspace->workers().statuses[sessionID] = released ? RuntimeStatus::available : RuntimeStatus::unavailable;
        workspace->refreshRequestRuntimeStatus();
        if (!released) workspace->setErrorMessage(std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage));
    });
    return true;
}

std::optional<CuratedModel> WorkspaceModel::reconcileSelectedModel(const UUID& sessionID) {
    const PLOVENSession* found = findSession(sessionID);
    // A companion keeps exactly the model it was given.
    if (!found || found->isArchived || found->companionCharacter || companionExactModelSessionIDs_.contains(sessionID)) {
        return selectedInstalledModel(sessionID);
    }
    if (auto selected = selectedInstalledModel(sessionID)) return selected;
    if (isRequestActive(sessionID) || workers().resetting.contains(sessionID)) return std::nullopt;
    // A whole choice is the session's data even while no installed model serves it (a restore brings
    // sessions back before their models): the picker shows it as unavailable until the user chooses.
    if (found->selectedModelID && found->selectedModelRevision) return std::nullopt;
    if (auto preferred = localModels_->preferredInstalledSessionModel()) {
        assignSelectedModel(*preferred, sessionID);
        return preferred;
    }
    if (!found->selectedModelID && !found->selectedModelRevision) return std::nullopt;
    PLOVENSession session = *found;
    session.selectedModelID.reset();
    session.selectedModelRevision.reset();
    session.updatedAt = Date::now();
    replaceSession(session);
    persist(session);
    return std::nullopt;
}

}  // namespace ploven
