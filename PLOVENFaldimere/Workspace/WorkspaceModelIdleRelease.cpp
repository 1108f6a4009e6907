// Idle release of the runtime while no workspace is on screen, and its restoration when one is
// shown again: idle session workers go at once, the shared service only when nothing is active.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QPointer>

namespace ploven {

QCoro::Task<bool> WorkspaceModel::releaseIdleSessionWorkers() {
    QPointer<WorkspaceModel> model(this);
    std::vector<UUID> idleSessionIDs;
    for (const auto& [sessionID, client] : sessionRuntimeClients_) {
        if (!isRequestActive(sessionID)) idleSessionIDs.push_back(sessionID);
    }
    bool allReleased = true;
    for (const UUID& sessionID : idleSessionIDs) {
        QCoro::Task<bool> releasing = releaseSessionWorker(sessionID, false);
        const bool released = co_await releasing;
        if (!model) co_return false;
        allReleased = allReleased && released;
    }
    // The shared service holds only the protected fallback; it goes only when nothing at all is active.
    if (hasActiveRequests() || !sessionRuntimeClientFactory_) co_return allReleased;

    const std::optional<std::string> fallbackModelID = fallback_->configuredModelID();
    QCoro::Task<bool> ending = runtimeClient_->terminateWorkerAndWait();
    const bool ended = co_await ending;
    if (!model) co_return false;
    if (!ended) {
        // The fallback's memory stays reserved: its process may still hold it.
        fallback_->setRuntimeBlocked(true);
        if (fallbackModelID) {
            fallback_->setStatus({ProtectedFallbackStatus::Unavailable{
                *fallbackModelID, std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage)}});
        }
        setRuntimeStatus(RuntimeStatus::unavailable);
        setErrorMessage(std::string(fallbackWorkerExitUnconfirmedMessage));
        fallback_->setSelectionMessage(std::string(fallbackWorkerExitUnconfirmedMessage));
        co_return false;
    }
    if (sessionWorkerMemorySupervisor_) sessionWorkerMemorySupervisor_->configureProtectedFallback(std::nullopt, std::nullopt);
    if (fallbackModelID) {
        std::set<std::string> loaded = loadedModelIDs_;
        loaded.erase(*fallbackModelID);
        setLoadedModelIDs(std::move(loaded));
        if (loadedModelID_ == fallbackModelID) setLoadedModelID(std::nullopt);
    }
    fallback_->setStatus({ProtectedFallbackStatus::NotConfigured{}});
    fallback_->setRuntimeBlocked(false);
    fallback_->setSelectionMessage(std::nullopt);
    runtimeNeedsRestorationAfterIdleCleanup_ = true;
    setRuntimeStatus(RuntimeStatus::checking);
    co_return allReleased;
}

QCoro::Task<void> WorkspaceModel::restoreRuntimeAfterWorkspaceReopen() {
    if (!sessionRuntimeClientFactory_ || hasActiveRequests()) co_return;
    QPointer<WorkspaceModel> model(this);
    // Counts as work in progress while it runs.
    fallback_->setIsUpdatingSelection(true);
    bool restored = true;
    try {
        QCoro::Task<void> restoring = fallback_->restoreConfiguration();
        co_await restoring;
    } catch (const TaskCancelled&) {
        if (model) fallback_->setIsUpdatingSelection(false);
        throw;
    } catch (const std::exception& error) {
        restored = false;
        if (model) logger_->error("The protected fallback was not restored: {}", error.what());
    }
    if (!model) co_return;
    if (restored) {
        runtimeNeedsRestorationAfterIdleCleanup_ = false;
        fallback_->setRuntimeBlocked(false);
        fallback_->setSelectionMessage(std::nullopt);
        setRuntimeStatus(RuntimeStatus::available);
    } else {
        // Still pending when it was: the next reopen tries again.
        setRuntimeStatus(RuntimeStatus::unavailable);
        setErrorMessage(std::string(fallbackRestorationFailedMessage));
    }
    fallback_->setIsUpdatingSelection(false);
}

}  // namespace ploven
