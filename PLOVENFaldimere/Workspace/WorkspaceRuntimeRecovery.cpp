#include "PLOVENFaldimere/Workspace/WorkspaceRuntimeRecovery.hpp"

#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"

#include <algorithm>

namespace ploven {

WorkspaceRuntimeRecovery::WorkspaceRuntimeRecovery(Host& host, std::chrono::milliseconds retryDelay,
                                                   std::shared_ptr<spdlog::logger> logger)
    : host_(host), retryDelay_(retryDelay), logger_(std::move(logger)) {}

QCoro::Task<void> WorkspaceRuntimeRecovery::recover(UUID sessionID) {
    const std::weak_ptr<const bool> alive = alive_;
    if (!tasks_.contains(sessionID)) {
        // A task of its own: a cancelled caller neither stops it nor shortens its pauses.
        const AsyncTask task = AsyncTask::start([this, alive, sessionID]() -> QCoro::Task<void> {
            if (alive.expired()) co_return;
            QCoro::Task<void> recovering = perform(sessionID);
            co_await recovering;
            if (alive.expired()) co_return;
            tasks_.erase(sessionID);
            const auto waiters = waiters_.find(sessionID);
            if (waiters == waiters_.end()) co_return;
            std::vector<OneShotReply<bool>> waiting = std::move(waiters->second);
            waiters_.erase(waiters);
            for (auto& waiter : waiting) waiter.resolve(true);
        });
        // A recovery that never had to wait has ended already.
        if (!task.isFinished()) tasks_[sessionID] = task;
    }
    if (!tasks_.contains(sessionID)) co_return;
    try {
        auto ended = OneShotReply<bool>::await(
            [&](OneShotReply<bool> reply) { waiters_[sessionID].push_back(std::move(reply)); });
        co_await ended;
    } catch (const OneShotReplyDropped&) {
        // The workspace went away with the recovery.
    }
}

void WorkspaceRuntimeRecovery::settleSharedRuntimeStatus(const UUID& sessionID) {
    using RuntimeStatus = WorkspaceRuntimeStatus;
    const bool anotherRecovery = std::ranges::any_of(
        tasks_, [&](const auto& entry) { return entry.first != sessionID && !entry.second.isFinished(); });
    const bool heldElsewhere = anotherRecovery || !host_.workers().loading.empty();
    const RuntimeStatus status = host_.runtimeStatus();
    // The recomputation leaves `checking` and `loading` alone: this recovery's own must not outlive it.
    if (!heldElsewhere && (status == RuntimeStatus::checking || status == RuntimeStatus::loading)) {
        host_.setRuntimeStatus(RuntimeStatus::available);
    }
    host_.refreshRequestRuntimeStatus();
}

QCoro::Task<void> WorkspaceRuntimeRecovery::perform(UUID sessionID) {
    using RuntimeStatus = WorkspaceRuntimeStatus;
    Host& host = host_;
    WorkspaceWorkerTables& workers = host.workers();
    const auto& supervisor = host.sessionWorkerMemorySupervisor();
    const bool workerLayout = host.usesSessionWorkers();
    const std::weak_ptr<const bool> alive = alive_;
    // A release of this session's worker still under way would forget, once it ends, what the
    // recovery records: it lands first.
    while (workers.resetting.contains(sessionID)) {
        co_await sleepFor(retryDelay_);
        if (alive.expired()) co_return;
    }
    // An archived or deleted session had its worker released: a recovery would start it again.
    if (const auto session = host.session(sessionID); !session || session->isArchived) {
        workers.statuses.erase(sessionID);
        host.refreshRequestRuntimeStatus();
        co_return;
    }
    workers.statuses[sessionID] = RuntimeStatus::checking;
    host.setRuntimeStatus(RuntimeStatus::checking);
    host.signalRequestStateChange();
    const std::optional<CuratedModel> selected = host.selectedInstalledModel(sessionID);
    if (workerLayout) {
        // The session's own worker is ended by the reconnect, and every model it held with it.
        if (const auto loaded = workers.loadedModelIDs.find(sessionID); loaded != workers.loadedModelIDs.end()) {
            const std::set<std::string> modelIDs = loaded->second;
            for (const auto& modelID : modelIDs) host.markModelUnloaded(modelID, sessionID);
        }
    } else if (selected) {
        host.markModelUnloaded(selected->id, sessionID);
    }

    std::optional<std::string> lastError;
    for (int attempt = 1;; ++attempt) {
        bool loading = false;
        // Set once this attempt's load holds a reservation in the supervisor.
        bool admitted = false;
        try {
            const std::shared_ptr<RuntimeServing> client = host.runtimeClient(sessionID);
            QCoro::Task<RuntimeEvent> reconnecting = client->reconnect();
            const RuntimeEvent answer = co_await reconnecting;
            if (alive.expired()) co_return;
            if (answer.kind != RuntimeEventKind::negotiated)
                throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
            // The old worker is gone, and what the supervisor held for it (the load below reserves anew).
            if (workerLayout && supervisor) supervisor->release(sessionID);
            QCoro::Task<void> configuring =
                host.applySessionWorkerMemoryConfiguration(host.persistedLocalMemoryBudgetGiB(), client);
            co_await configuring;
            if (alive.expired()) co_return;
            workers.statuses[sessionID] = RuntimeStatus::available;
            host.setRuntimeStatus(RuntimeStatus::available);
            if (selected && selected->revision) {
                workers.statuses[sessionID] = RuntimeStatus::loading;
                host.setRuntimeStatus(RuntimeStatus::loading);
                host.signalRequestStateChange();
                // No preparation starts a second load of the session meanwhile.
                loading = workers.loading.insert(sessionID).second;
                QCoro::Task<void> admitting = host.admitSessionModelLoad(*selected, sessionID);
                co_await admitting;
                if (alive.expired()) co_return;
                admitted = supervisor != nullptr;
                // After the exclusivity release, which may have replaced the session's client.
                QCoro::Task<void> reloading =
                    host.loadAdmittedSessionModel(*selected, sessionID, host.runtimeClient(sessionID));
                co_await reloading;
                if (alive.expired()) co_return;
                if (loading) workers.loading.erase(sessionID);
                host.markModelLoaded(selected->id, sessionID);
                workers.statuses[sessionID] = RuntimeStatus::ready;
            }
            // Ready with a model loaded anywhere, else available.
            settleSharedRuntimeStatus(sessionID);
            co_return;
        } catch (const TaskCancelled&) {
            // Only the workspace going away under a release ends a recovery early.
            co_return;
        } catch (const std::exception& error) {
            lastError = error.what();
        }
        if (alive.expired()) co_return;
        if (loading) workers.loading.erase(sessionID);
        if (selected) host.markModelUnloaded(selected->id, sessionID);
        // The failed load holds no model: its reservation would otherwise stay for good.
        if (admitted) supervisor->release(sessionID);
        if (attempt == attempts) break;
        try {
            co_await sleepFor(retryDelay_);
        } catch (const TaskCancelled&) {
            // An interrupted pause counts as finished.
        }
        if (alive.expired()) co_return;
    }

    workers.statuses[sessionID] = RuntimeStatus::unavailable;
    if (workerLayout) {
        // The other sessions' workers are untouched, so the shared status follows the tables.
        settleSharedRuntimeStatus(sessionID);
    } else {
        host.setRuntimeStatus(RuntimeStatus::unavailable);
    }
    host.setErrorMessage(std::string(runtimeRecoveryFailedMessage), WorkspaceErrorKind::failure);
    logger_->error("Runtime recovery failed after three attempts: {}", lastError.value_or("unknown error"));
}

}  // namespace ploven
