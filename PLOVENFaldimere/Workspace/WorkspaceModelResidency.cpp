// The workspace model's residency of local models in the runtimes that serve sessions: which client
// serves a session, the release of a session's worker, the rule that keeps one model in one idle
// worker, and the bookkeeping of loaded models.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/Runtime/IdleCachedWorkers.hpp"
#include "PLOVENFaldimere/Runtime/ShieldedWork.hpp"
#include "PLOVENFaldimere/Workspace/LocalRuntimeUpdateError.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

std::shared_ptr<RuntimeServing> WorkspaceModel::runtimeClient(const UUID& sessionID) {
    if (!sessionRuntimeClientFactory_) return runtimeClient_;
    if (const auto found = sessionRuntimeClients_.find(sessionID); found != sessionRuntimeClients_.end()) {
        return found->second;
    }
    std::shared_ptr<RuntimeServing> client = (*sessionRuntimeClientFactory_)(sessionID);
    sessionRuntimeClients_.emplace(sessionID, client);
    return client;
}

QCoro::Task<bool> WorkspaceModel::releaseSessionWorker(UUID sessionID, bool forNemotronDeactivation) {
    if (!forNemotronDeactivation && nemotronDeactivationSessionIDs_.contains(sessionID)) co_return false;
    QPointer<WorkspaceModel> model(this);
    // A caller that marked the session first (a model selection) unmarks it itself.
    const bool marked = resettingSessionWorkerIDs_.insert(sessionID).second;

    std::shared_ptr<RuntimeServing> client;
    if (const auto found = sessionRuntimeClients_.find(sessionID); found != sessionRuntimeClients_.end()) {
        client = std::move(found->second);
        sessionRuntimeClients_.erase(found);
        runtimeStatusesBySession_[sessionID] = RuntimeStatus::checking;
    }
    emit requestStateChanged();
    bool released = true;
    if (client) {
        // Shielded: a cancelled caller (a stop while a fallback loads, say) must not cut the wait
        // short, or the bookkeeping below would never run and the session would stay marked.
        QCoro::Task<bool> termination = awaitShielded([&client] { return client->terminateWorkerAndWait(); });
        try {
            released = co_await termination;
        } catch (const std::exception&) {
            released = false;
        }
        if (!model) co_return released;
    }
    if (!released) {
        // Its process may still hold memory: keep the client, the models and the reservations.
        sessionRuntimeClients_.insert_or_assign(sessionID, std::move(client));
        runtimeStatusesBySession_[sessionID] = RuntimeStatus::unavailable;
    } else {
        if (const auto loaded = loadedModelIDsBySession_.find(sessionID); loaded != loadedModelIDsBySession_.end()) {
            const std::set<std::string> modelIDs = loaded->second;
            for (const auto& modelID : modelIDs) markModelUnloaded(modelID, sessionID);
        }
        loadedModelIDsBySession_.erase(sessionID);
        runtimeStatusesBySession_.erase(sessionID);
        if (sessionWorkerMemorySupervisor_) sessionWorkerMemorySupervisor_->release(sessionID);
        refreshRequestRuntimeStatus();
    }
    if (marked) resettingSessionWorkerIDs_.erase(sessionID);
    emit requestStateChanged();
    co_return released;
}

void WorkspaceModel::refuseReleaseDuringNemotronDeactivation(const UUID& sessionID) const {
    // Refused without any exit tried: say so rather than report an unconfirmed exit.
    if (nemotronDeactivationSessionIDs_.contains(sessionID)) {
        throw LocalRuntimeUpdateError(LocalRuntimeUpdateError::Code::nemotronDeactivationInProgress);
    }
}

QCoro::Task<void> WorkspaceModel::enforceExclusiveSessionWorker(UUID sessionID, std::string modelID) {
    QPointer<WorkspaceModel> model(this);
    if (const auto own = loadedModelIDsBySession_.find(sessionID);
        own != loadedModelIDsBySession_.end() && !own->second.empty() && own->second != std::set<std::string>{modelID}) {
        refuseReleaseDuringNemotronDeactivation(sessionID);
        QCoro::Task<bool> release = releaseSessionWorker(sessionID, false);
        const bool released = co_await release;
        if (!model) throw TaskCancelled();
        if (!released) throw SessionWorkerLifecycleError();
    }
    // Chosen after the session's own release, which may have let other work run.
    std::vector<UUID> holders;
    for (const auto& [otherID, modelIDs] : loadedModelIDsBySession_) {
        if (otherID != sessionID && modelIDs.contains(modelID) && !isRequestActive(otherID)) holders.push_back(otherID);
    }
    std::ranges::sort(holders, {}, [](const UUID& id) { return id.uuidString(); });
    for (const UUID& holder : holders) {
        refuseReleaseDuringNemotronDeactivation(holder);
        QCoro::Task<bool> release = releaseSessionWorker(holder, false);
        const bool released = co_await release;
        if (!model) throw TaskCancelled();
        if (!released) throw SessionWorkerLifecycleError();
    }
}

void WorkspaceModel::markModelLoaded(const std::string& modelID, const UUID& sessionID) {
    loadedModelIDsBySession_[sessionID] = {modelID};
    std::set<std::string> loaded = loadedModelIDs_;
    loaded.insert(modelID);
    setLoadedModelIDs(std::move(loaded));
    setLoadedModelID(modelID);
}

void WorkspaceModel::markSessionModelReady(const std::string& modelID, const UUID& sessionID) {
    markModelLoaded(modelID, sessionID);
    runtimeStatusesBySession_[sessionID] = RuntimeStatus::ready;
    setRuntimeStatus(RuntimeStatus::ready);
    emit requestStateChanged();
}

void WorkspaceModel::markModelUnloaded(const std::string& modelID, const UUID& sessionID) {
    if (const auto own = loadedModelIDsBySession_.find(sessionID); own != loadedModelIDsBySession_.end()) {
        own->second.erase(modelID);
    }
    const auto* pinned = std::get_if<ProtectedFallbackStatus::Protected>(&fallback_->status().value);
    const bool heldElsewhere = std::ranges::any_of(loadedModelIDsBySession_, [&](const auto& entry) {
        return entry.second.contains(modelID);
    });
    if (!(pinned && pinned->modelID == modelID) && !heldElsewhere) {
        std::set<std::string> loaded = loadedModelIDs_;
        loaded.erase(modelID);
        setLoadedModelIDs(std::move(loaded));
    }
    if (loadedModelID_ == modelID && !loadedModelIDs_.contains(modelID)) {
        setLoadedModelID(loadedModelIDs_.empty() ? std::nullopt : std::optional<std::string>(*loadedModelIDs_.begin()));
    }
}

void WorkspaceModel::setLoadedModelID(std::optional<std::string> modelID) {
    assignIfChanged(loadedModelID_, std::move(modelID), [this] { emit loadedModelIDChanged(); });
}

void WorkspaceModel::setLoadedModelIDs(std::set<std::string> modelIDs) {
    assignIfChanged(loadedModelIDs_, std::move(modelIDs), [this] { emit loadedModelIDsChanged(); });
}

std::vector<UUID> WorkspaceModel::idleCachedSessionIDs(const UUID& excluding) const {
    std::vector<IdleCachedWorkers::Candidate> candidates;
    for (const auto& [sessionID, modelIDs] : loadedModelIDsBySession_) {
        if (sessionID == excluding || modelIDs.empty() || isRequestActive(sessionID) ||
            loadingSessionIDs_.contains(sessionID) || resettingSessionWorkerIDs_.contains(sessionID)) {
            continue;
        }
        // A session no longer listed counts as updated longest ago.
        const auto found = std::ranges::find(sessions_, sessionID, &PLOVENSession::id);
        candidates.push_back({sessionID, found == sessions_.end() ? std::nullopt : std::optional(found->updatedAt)});
    }
    return IdleCachedWorkers::leastRecentlyUpdatedFirst(std::move(candidates));
}

}  // namespace ploven
