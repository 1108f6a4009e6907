// Idle release of the runtime while no workspace is on screen, and its restoration when one is
// shown again: idle session workers go at once, the shared service only when nothing is active.

#include "PLOVENFaldimere/Workspace/WorkspaceResidency.hpp"

#include "PLOVENFaldimere/Foundation/TaskContext.hpp"

#include <utility>

namespace ploven {

QCoro::Task<bool> WorkspaceResidency::releaseIdleWorkers() {
    Host& host = host_;
    const std::weak_ptr<const bool> alive = alive_;
    std::vector<UUID> idleSessionIDs;
    for (const auto& [sessionID, client] : workers_.clients) {
        if (!host.isRequestActive(sessionID)) idleSessionIDs.push_back(sessionID);
    }
    bool allReleased = true;
    for (const UUID& sessionID : idleSessionIDs) {
        QCoro::Task<bool> releasing = release(sessionID, false);
        const bool released = co_await releasing;
        if (alive.expired()) co_return false;
        allReleased = allReleased && released;
    }
    // The shared service holds only the protected fallback; it goes only when nothing at all is active.
    if (host.hasActiveRequests() || !host.usesSessionWorkers()) co_return allReleased;

    const std::optional<std::string> fallbackModelID = host.configuredFallbackModelID();
    QCoro::Task<bool> ending = host.runtimeClient()->terminateWorkerAndWait();
    const bool ended = co_await ending;
    if (alive.expired()) co_return false;
    if (!ended) {
        // The fallback's memory stays reserved: its process may still hold it.
        host.setFallbackSelectionRuntimeBlocked(true);
        if (fallbackModelID) {
            host.setProtectedFallbackStatus({ProtectedFallbackStatus::Unavailable{
                *fallbackModelID, std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage)}});
        }
        host.setRuntimeStatus(RuntimeStatus::unavailable);
        host.setErrorMessage(std::string(fallbackWorkerExitUnconfirmedMessage), WorkspaceErrorKind::failure);
        host.setFallbackSelectionMessage(std::string(fallbackWorkerExitUnconfirmedMessage));
        co_return false;
    }
    if (const auto& supervisor = host.sessionWorkerMemorySupervisor()) {
        supervisor->configureProtectedFallback(std::nullopt, std::nullopt);
    }
    if (fallbackModelID) {
        std::set<std::string> loaded = host.loadedModelIDs();
        loaded.erase(*fallbackModelID);
        host.setLoadedModelIDs(std::move(loaded));
        if (host.loadedModelID() == fallbackModelID) host.setLoadedModelID(std::nullopt);
    }
    host.setProtectedFallbackStatus({ProtectedFallbackStatus::NotConfigured{}});
    host.setFallbackSelectionRuntimeBlocked(false);
    host.setFallbackSelectionMessage(std::nullopt);
    needsRestorationAfterIdleCleanup_ = true;
    host.setRuntimeStatus(RuntimeStatus::checking);
    co_return allReleased;
}

QCoro::Task<void> WorkspaceResidency::restoreAfterWorkspaceReopen() {
    Host& host = host_;
    if (!host.usesSessionWorkers() || host.hasActiveRequests()) co_return;
    const std::weak_ptr<const bool> alive = alive_;
    // Counts as work in progress while it runs.
    host.setIsUpdatingFallbackSelection(true);
    bool restored = true;
    try {
        QCoro::Task<void> restoring = host.restoreProtectedFallbackConfiguration();
        co_await restoring;
    } catch (const TaskCancelled&) {
        if (!alive.expired()) host.setIsUpdatingFallbackSelection(false);
        throw;
    } catch (const std::exception& error) {
        restored = false;
        if (!alive.expired()) logger_->error("The protected fallback was not restored: {}", error.what());
    }
    if (alive.expired()) co_return;
    if (restored) {
        needsRestorationAfterIdleCleanup_ = false;
        host.setFallbackSelectionRuntimeBlocked(false);
        host.setFallbackSelectionMessage(std::nullopt);
        host.setRuntimeStatus(RuntimeStatus::available);
    } else {
        // Still pending when it was: the next reopen tries again.
        host.setRuntimeStatus(RuntimeStatus::unavailable);
        host.setErrorMessage(std::string(fallbackRestorationFailedMessage), WorkspaceErrorKind::failure);
    }
    host.setIsUpdatingFallbackSelection(false);
}

void WorkspaceResidency::terminateWorkersForApplicationExit() {
    const auto clients = std::exchange(workers_.clients, {});
    for (const auto& [sessionID, client] : clients) client->terminateWorker();
}

}  // namespace ploven
