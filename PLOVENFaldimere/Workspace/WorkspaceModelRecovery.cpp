// Restoring a session's runtime after an interruption (a killed worker, a broken stream): a fresh
// worker, negotiated, given the user's memory budget, with the session's model loaded again through
// the admission every model load goes through. Three attempts, a pause between them; at most one
// recovery per session, which later callers join. The session's stored data is never touched.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

QCoro::Task<void> WorkspaceModel::recoverRuntimeAfterInterruption(UUID sessionID) {
    QPointer<WorkspaceModel> model(this);
    if (!runtimeRecoveryTasksBySession_.contains(sessionID)) {
        // A task of its own: a cancelled caller neither stops it nor shortens its pauses.
        const AsyncTask task = AsyncTask::start([model, sessionID]() -> QCoro::Task<void> {
            if (!model) co_return;
            QCoro::Task<void> recovering = model->performRuntimeRecoveryAfterInterruption(sessionID);
            co_await recovering;
            if (!model) co_return;
            model->runtimeRecoveryTasksBySession_.erase(sessionID);
            const auto waiters = model->runtimeRecoveryWaitersBySession_.find(sessionID);
            if (waiters == model->runtimeRecoveryWaitersBySession_.end()) co_return;
            std::vector<OneShotReply<bool>> waiting = std::move(waiters->second);
            model->runtimeRecoveryWaitersBySession_.erase(waiters);
            for (auto& waiter : waiting) waiter.resolve(true);
        });
        // A recovery that never had to wait has ended already.
        if (!task.isFinished()) runtimeRecoveryTasksBySession_[sessionID] = task;
    }
    if (!runtimeRecoveryTasksBySession_.contains(sessionID)) co_return;
    try {
        auto ended = OneShotReply<bool>::await(
            [&](OneShotReply<bool> reply) { runtimeRecoveryWaitersBySession_[sessionID].push_back(std::move(reply)); });
        co_await ended;
    } catch (const OneShotReplyDropped&) {
        // The workspace went away with the recovery.
    }
}

void WorkspaceModel::settleSharedRuntimeStatusAfterRecovery(const UUID& sessionID) {
    const bool anotherRecovery = std::ranges::any_of(runtimeRecoveryTasksBySession_, [&](const auto& entry) {
        return entry.first != sessionID && !entry.second.isFinished();
    });
    const bool heldElsewhere = anotherRecovery || !workers().loading.empty();
    // The recomputation leaves `checking` and `loading` alone: this recovery's own must not outlive it.
    if (!heldElsewhere && (runtimeStatus_ == RuntimeStatus::checking || runtimeStatus_ == RuntimeStatus::loading)) {
        setRuntimeStatus(RuntimeStatus::available);
    }
    refreshRequestRuntimeStatus();
}

QCoro::Task<void> WorkspaceModel::performRuntimeRecoveryAfterInterruption(UUID sessionID) {
    QPointer<WorkspaceModel> model(this);
    // A release of this session's worker still under way would forget, once it ends, what the
    // recovery records: it lands first.
    while (workers().resetting.contains(sessionID)) {
        co_await sleepFor(runtimeRecoveryRetryDelay_);
        if (!model) co_return;
    }
    // An archived or deleted session had its worker released: a recovery would start it again.
    if (const PLOVENSession* session = findSession(sessionID); !session || session->isArchived) {
        workers().statuses.erase(sessionID);
        refreshRequestRuntimeStatus();
        co_return;
    }
    workers().statuses[sessionID] = RuntimeStatus::checking;
    setRuntimeStatus(RuntimeStatus::checking);
    emit requestStateChanged();
    const std::optional<CuratedModel> selected = selectedInstalledModel(sessionID);
    if (sessionRuntimeClientFactory_) {
        // The session's own worker is ended by the reconnect, and every model it held with it.
        if (const auto loaded = workers().loadedModelIDs.find(sessionID); loaded != workers().loadedModelIDs.end()) {
            const std::set<std::string> modelIDs = loaded->second;
            for (const auto& modelID : modelIDs) markModelUnloaded(modelID, sessionID);
        }
    } else if (selected) {
        markModelUnloaded(selected->id, sessionID);
    }

    std::optional<std::string> lastError;
    for (int attempt = 1;; ++attempt) {
        bool loading = false;
        // Set once this attempt's load holds a reservation in the supervisor.
        bool admitted = false;
        try {
            const std::shared_ptr<RuntimeServing> client = runtimeClient(sessionID);
            QCoro::Task<RuntimeEvent> reconnecting = client->reconnect();
            const RuntimeEvent answer = co_await reconnecting;
            if (!model) co_return;
            if (answer.kind != RuntimeEventKind::negotiated) throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
            // The old worker is gone, and what the supervisor held for it (the load below reserves anew).
            if (sessionRuntimeClientFactory_ && sessionWorkerMemorySupervisor_) sessionWorkerMemorySupervisor_->release(sessionID);
            QCoro::Task<void> configuring = applySessionWorkerMemoryConfiguration(persistedLocalMemoryBudgetGiB(), client);
            co_await configuring;
            if (!model) co_return;
            workers().statuses[sessionID] = RuntimeStatus::available;
            setRuntimeStatus(RuntimeStatus::available);
            if (selected && selected->revision) {
                workers().statuses[sessionID] = RuntimeStatus::loading;
                setRuntimeStatus(RuntimeStatus::loading);
                emit requestStateChanged();
                // No preparation starts a second load of the session meanwhile.
                loading = workers().loading.insert(sessionID).second;
                QCoro::Task<void> admitting = admitSessionModelLoad(*selected, sessionID);
                co_await admitting;
                if (!model) co_return;
                admitted = sessionWorkerMemorySupervisor_ != nullptr;
                // After the exclusivity release, which may have replaced the session's client.
                QCoro::Task<void> reloading = residency_->loadAdmitted(*selected, sessionID, runtimeClient(sessionID));
                co_await reloading;
                if (!model) co_return;
                if (loading) workers().loading.erase(sessionID);
                markModelLoaded(selected->id, sessionID);
                workers().statuses[sessionID] = RuntimeStatus::ready;
            }
            // Ready with a model loaded anywhere, else available.
            settleSharedRuntimeStatusAfterRecovery(sessionID);
            co_return;
        } catch (const TaskCancelled&) {
            // Only the workspace going away under a release ends a recovery early.
            co_return;
        } catch (const std::exception& error) {
            lastError = error.what();
        }
        if (!model) co_return;
        if (loading) workers().loading.erase(sessionID);
        if (selected) markModelUnloaded(selected->id, sessionID);
        // The failed load holds no model: its reservation would otherwise stay for good.
        if (admitted) sessionWorkerMemorySupervisor_->release(sessionID);
        if (attempt == runtimeRecoveryAttempts) break;
        try {
            co_await sleepFor(runtimeRecoveryRetryDelay_);
        } catch (const TaskCancelled&) {
            // An interrupted pause counts as finished.
        }
        if (!model) co_return;
    }

    workers().statuses[sessionID] = RuntimeStatus::unavailable;
    if (sessionRuntimeClientFactory_) {
        // The other sessions' workers are untouched, so the shared status follows the tables.
        settleSharedRuntimeStatusAfterRecovery(sessionID);
    } else {
        setRuntimeStatus(RuntimeStatus::unavailable);
    }
    setErrorMessage(std::string(runtimeRecoveryFailedMessage));
    logger_->error("Runtime recovery failed after three attempts: {}", lastError.value_or("unknown error"));
}

}  // namespace ploven
