// What becomes of session workers once a session's request has ended. With Automatic Model Caching
// on, the model stays loaded only in the session that just used it: other idle workers holding it
// are released, one after another in UUID text order. With it off, the session's own worker goes.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Foundation/Sleep.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

void WorkspaceModel::settleWorkerAfterGeneration(const UUID& sessionID) {
    if (!sessionRuntimeClientFactory_ || isRequestActive(sessionID)) return;
    const auto loaded = workers().loadedModelIDs.find(sessionID);
    if (loaded == workers().loadedModelIDs.end() || loaded->second.empty()) return;
    const std::string modelID = *loaded->second.begin();
    if (std::ranges::none_of(localModels_->installedModels(), [&](const CuratedModel& model) { return model.id == modelID; })) {
        return;
    }
    QPointer<WorkspaceModel> model(this);
    AsyncTask::start([model, sessionID, modelID]() -> QCoro::Task<void> {
        // After the work that ended the request has taken its next step in this turn (a recovery,
        // a fallback), so that the walk below sees it.
        co_await sleepFor(std::chrono::milliseconds(0));
        if (!model) co_return;
        QCoro::Task<void> settling = model->settleIdleWorkers(sessionID, modelID);
        co_await settling;
    });
}

QCoro::Task<void> WorkspaceModel::settleIdleWorkers(UUID sessionID, std::string modelID) {
    QPointer<WorkspaceModel> model(this);
    std::vector<UUID> releasing;
    if (localModels_->automaticModelCaching()) {
        for (const auto& [otherID, modelIDs] : workers().loadedModelIDs) {
            if (otherID != sessionID && modelIDs.contains(modelID) && !isRequestActive(otherID)) releasing.push_back(otherID);
        }
        std::ranges::sort(releasing, {}, [](const UUID& id) { return id.uuidString(); });
    } else {
        releasing.push_back(sessionID);
    }
    for (const UUID& candidate : releasing) {
        // Busy again, or its worker is being restarted or recovered by a stop: left to that work.
        if (isRequestActive(candidate) || workers().resetting.contains(candidate) ||
            runtimeRecoveryTasksBySession_.contains(candidate)) {
            continue;
        }
        // Refused, not failed: the Nemotron deactivation ends that worker itself.
        if (workers().nemotronDeactivations.contains(candidate)) continue;
        QCoro::Task<bool> release = releaseSessionWorker(candidate, false);
        const bool released = co_await release;
        if (!model) co_return;
        if (!released) {
            setErrorMessage(std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage));
            co_return;
        }
    }
}

}  // namespace ploven
