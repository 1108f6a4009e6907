// What becomes of session workers once a session's request has ended. With Automatic Model Caching
// on, the model stays loaded only in the session that just used it: other idle workers holding it
// are released, one after another in UUID text order. With it off, the session's own worker goes.

#include "PLOVENFaldimere/Workspace/WorkspaceResidency.hpp"

#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"

#include <algorithm>

namespace ploven {

void WorkspaceResidency::settleAfterRequest(const UUID& sessionID) {
    Host& host = host_;
    if (!host.usesSessionWorkers() || host.isRequestActive(sessionID)) return;
    const auto loaded = workers_.loadedModelIDs.find(sessionID);
    if (loaded == workers_.loadedModelIDs.end() || loaded->second.empty()) return;
    const std::string modelID = *loaded->second.begin();
    if (std::ranges::none_of(host.localModels().installedModels(),
                             [&](const CuratedModel& model) { return model.id == modelID; })) {
        return;
    }
    AsyncTask::start([this, alive = std::weak_ptr<const bool>(alive_), sessionID, modelID]() -> QCoro::Task<void> {
        // After the work that ended the request has taken its next step in this turn (a recovery,
        // a fallback), so that the walk below sees it.
        co_await sleepFor(std::chrono::milliseconds(0));
        if (alive.expired()) co_return;
        QCoro::Task<void> settling = settleIdleWorkers(sessionID, modelID);
        co_await settling;
    });
}

QCoro::Task<void> WorkspaceResidency::settleIdleWorkers(UUID sessionID, std::string modelID) {
    Host& host = host_;
    const std::weak_ptr<const bool> alive = alive_;
    std::vector<UUID> releasing;
    if (host.localModels().automaticModelCaching()) {
        for (const auto& [otherID, modelIDs] : workers_.loadedModelIDs) {
            if (otherID != sessionID && modelIDs.contains(modelID) && !host.isRequestActive(otherID)) {
                releasing.push_back(otherID);
            }
        }
        std::ranges::sort(releasing, {}, [](const UUID& id) { return id.uuidString(); });
    } else {
        releasing.push_back(sessionID);
    }
    for (const UUID& candidate : releasing) {
        // Busy again, or its worker is being restarted or recovered by a stop: left to that work.
        if (host.isRequestActive(candidate) || workers_.resetting.contains(candidate) ||
            host.isRecoveringRuntime(candidate)) {
            continue;
        }
        // Refused, not failed: the Nemotron deactivation ends that worker itself.
        if (workers_.nemotronDeactivations.contains(candidate)) continue;
        QCoro::Task<bool> releasingWorker = release(candidate, false);
        const bool released = co_await releasingWorker;
        if (alive.expired()) co_return;
        if (!released) {
            host.setErrorMessage(std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage),
                                 WorkspaceErrorKind::failure);
            co_return;
        }
    }
}

}  // namespace ploven
