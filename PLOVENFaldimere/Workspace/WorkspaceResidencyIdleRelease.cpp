// Idle release of the runtime while no workspace is on screen, and its restoration when one is
// shown again: idle session workers go at once, the shared service only when nothing is active.

#include "PLOVENFaldimere/Workspace/WorkspaceResidency.hpp"

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QPointer>

#include <utility>

namespace ploven {

QCoro::Task<bool> WorkspaceResidency::releaseIdleWorkers() {
    using RuntimeStatus = WorkspaceRuntimeStatus;
    WorkspaceModel& workspace = workspace_;
    WorkspaceFallback& fallback = workspace.fallback();
    QPointer<WorkspaceModel> model(&workspace);
    std::vector<UUID> idleSessionIDs;
    for (const auto& [sessionID, client] : workers_.clients) {
        if (!workspace.isRequestActive(sessionID)) idleSessionIDs.push_back(sessionID);
    }
    bool allReleased = true;
    for (const UUID& sessionID : idleSessionIDs) {
        QCoro::Task<bool> releasing = release(sessionID, false);
        const bool released = co_await releasing;
        if (!model) co_return false;
        allReleased = allReleased && released;
    }
    // The shared service holds only the protected fallback; it goes only when nothing at all is active.
    if (workspace.hasActiveRequests() || !workspace.sessionRuntimeClientFactory()) co_return allReleased;

    const std::optional<std::string> fallbackModelID = fallback.configuredModelID();
    QCoro::Task<bool> ending = workspace.runtimeClient()->terminateWorkerAndWait();
    const bool ended = co_await ending;
    if (!model) co_return false;
    if (!ended) {
        // The fallback's memory stays reserved: its process may still hold it.
        fallback.setRuntimeBlocked(true);
        if (fallbackModelID) {
            fallback.setStatus({ProtectedFallbackStatus::Unavailable{
                *fallbackModelID, std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage)}});
        }
        workspace.setRuntimeStatus(RuntimeStatus::unavailable);
        workspace.setErrorMessage(std::string(WorkspaceModel::fallbackWorkerExitUnconfirmedMessage));
        fallback.setSelectionMessage(std::string(WorkspaceModel::fallbackWorkerExitUnconfirmedMessage));
        co_return false;
    }
    if (const auto& supervisor = workspace.sessionWorkerMemorySupervisor()) {
        supervisor->configureProtectedFallback(std::nullopt, std::nullopt);
    }
    if (fallbackModelID) {
        std::set<std::string> loaded = workspace.loadedModelIDs();
        loaded.erase(*fallbackModelID);
        host_.setLoadedModelIDs(std::move(loaded));
        if (workspace.loadedModelID() == fallbackModelID) host_.setLoadedModelID(std::nullopt);
    }
    fallback.setStatus({ProtectedFallbackStatus::NotConfigured{}});
    fallback.setRuntimeBlocked(false);
    fallback.setSelectionMessage(std::nullopt);
    needsRestorationAfterIdleCleanup_ = true;
    workspace.setRuntimeStatus(RuntimeStatus::checking);
    co_return allReleased;
}

QCoro::Task<void> WorkspaceResidency::restoreAfterWorkspaceReopen() {
    using RuntimeStatus = WorkspaceRuntimeStatus;
    WorkspaceModel& workspace = workspace_;
    if (!workspace.sessionRuntimeClientFactory() || workspace.hasActiveRequests()) co_return;
    WorkspaceFallback& fallback = workspace.fallback();
    QPointer<WorkspaceModel> model(&workspace);
    // Counts as work in progress while it runs.
    fallback.setIsUpdatingSelection(true);
    bool restored = true;
    try {
        QCoro::Task<void> restoring = fallback.restoreConfiguration();
        co_await restoring;
    } catch (const TaskCancelled&) {
        if (model) fallback.setIsUpdatingSelection(false);
        throw;
    } catch (const std::exception& error) {
        restored = false;
        if (model) logger_->error("The protected fallback was not restored: {}", error.what());
    }
    if (!model) co_return;
    if (restored) {
        needsRestorationAfterIdleCleanup_ = false;
        fallback.setRuntimeBlocked(false);
        fallback.setSelectionMessage(std::nullopt);
        workspace.setRuntimeStatus(RuntimeStatus::available);
    } else {
        // Still pending when it was: the next reopen tries again.
        workspace.setRuntimeStatus(RuntimeStatus::unavailable);
        workspace.setErrorMessage(std::string(WorkspaceModel::fallbackRestorationFailedMessage));
    }
    fallback.setIsUpdatingSelection(false);
}

void WorkspaceResidency::terminateWorkersForApplicationExit() {
    const auto clients = std::exchange(workers_.clients, {});
    for (const auto& [sessionID, client] : clients) client->terminateWorker();
}

}  // namespace ploven
