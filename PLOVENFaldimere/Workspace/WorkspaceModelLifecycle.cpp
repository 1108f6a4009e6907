// The workspace model's share of the application's life: whether work is in progress, the orderly
// quit with its drain of the persistence chain, and the kill of every worker at exit.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QPointer>

namespace ploven {

bool WorkspaceModel::hasActiveRequests() const {
    if (!requests().activeSessionIDs().empty() || setupQuickTestRuntimeClient_) return true;
    // A fallback selection update is work of its own, except as a step of an automatic-caching change.
    return fallback_->isUpdatingSelection() && !fallback_->isUpdatingAutomaticModelCaching();
}

QCoro::Task<bool> WorkspaceModel::prepareForOrderlyApplicationTermination() {
    // Stays requested whatever the answer: the caller withdraws it when the quit does not happen.
    persistence_->requestShutdown();
    // No session can send from here on.
    emit requestStateChanged();
    if (!isSessionStoreLoaded_ || hasActiveRequests() || !workers().loading.empty() || !workers().resetting.empty()) {
        setErrorMessage(std::string(terminationRefusedMessage), WorkspaceErrorKind::quitRefusedForActiveWork);
        co_return false;
    }
    QPointer<WorkspaceModel> model(this);
    // Named tasks: g++ 12 destroys a co_await expression's temporaries twice.
    QCoro::Task<void> stopping = localModels_->stopDownloadsForApplicationTermination();
    co_await stopping;
    if (!model) co_return false;
    // Also every save requested while this waits.
    QCoro::Task<void> draining = persistence_->drain();
    co_await draining;
    if (!model) co_return false;
    // Work may have started, and a save failed, while this waited.
    co_return persistence_->failures().empty() && !hasActiveRequests();
}

void WorkspaceModel::cancelPersistenceShutdown() {
    persistence_->cancelShutdown();
    localModels_->setPreparingForApplicationTermination(false);
    emit requestStateChanged();
}

void WorkspaceModel::terminateSessionWorkersForApplicationExit() {
    residency_->terminateWorkersForApplicationExit();
    // The quick test's worker belongs to no session; the shared client it may borrow is not ended here.
    if (setupQuickTestRuntimeClient_ && setupQuickTestRuntimeClient_ != runtimeClient_) {
        setupQuickTestRuntimeClient_->terminateWorker();
    }
}

}  // namespace ploven
