// The hard stop of a session's request: whatever its stage, the request ends at once without
// waiting for the runtime, the session's worker is killed, and once its exit is confirmed the
// session's runtime is restored in a fresh worker. The kill after a passed cancellation deadline
// ends the same way.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QPointer>

namespace ploven {

void WorkspaceModel::hardStopGeneration(const std::optional<UUID>& sessionID) {
    if (!sessionID || !isRequestActive(*sessionID)) return;
    const UUID id = *sessionID;
    cancelAndRemoveTask(requests_.cancellationDeadlines, id);
    cancelAndRemoveTask(requests_.readinessTasks, id);
    cancelAndRemoveTask(requests_.preparationTasks, id);
    // Marked before the request ends, so that the settlement its end schedules leaves the worker to
    // this restart.
    resettingSessionWorkerIDs_.insert(id);

    if (const auto generating = requests_.generationIDs.find(id); generating != requests_.generationIDs.end()) {
        // The killed worker takes the generation with it; the failure keeps what streamed so far.
        failGeneration(generating->second, id, RuntimeErrorCode::hardStopped, std::string(hardStoppedGenerationMessage));
    } else if (const auto preparing = requests_.preparationIDs.find(id); preparing != requests_.preparationIDs.end()) {
        const UUID requestID = preparing->second;
        clearRequestPreparation(id, requestID);
        if (sessionWorkerMemorySupervisor_) sessionWorkerMemorySupervisor_->releaseRequest(requestID, id);
        failPendingSubmission(id, requestID, std::string(hardStoppedPreparationMessage));
    } else {
        if (const auto submission = requests_.pendingSubmissions.find(id);
            submission != requests_.pendingSubmissions.end()) {
            failPendingSubmission(id, submission->second.requestID, std::string(hardStoppedModelPreparationMessage));
        }
        refreshRequestRuntimeStatus();
    }
    runtimeStatusesBySession_[id] = RuntimeStatus::checking;
    refreshRequestRuntimeStatus();
    restartStoppedSessionWorker(id, false);
}

void WorkspaceModel::restartStoppedSessionWorker(const UUID& sessionID, bool afterCancellationDeadline) {
    QPointer<WorkspaceModel> model(this);
    AsyncTask::start([model, sessionID, afterCancellationDeadline,
                      client = runtimeClient(sessionID)]() -> QCoro::Task<void> {
        if (!model) co_return;
        bool confirmed = false;
        try {
            // The long wait runs off the main thread and ends whatever happens to the worker.
            QCoro::Task<bool> terminating = client->terminateWorkerAndWait();
            confirmed = co_await terminating;
        } catch (const std::exception&) {
            confirmed = false;
        }
        if (!model) co_return;
        model->resettingSessionWorkerIDs_.erase(sessionID);
        emit model->requestStateChanged();
        if (confirmed && model->sessionWorkerMemorySupervisor_) model->sessionWorkerMemorySupervisor_->release(sessionID);
        if (afterCancellationDeadline) {
            model->logger_->error("Cancellation deadline exceeded; worker termination result: {}", confirmed);
        } else {
            model->logger_->info("Session hard stop completed; worker termination result: {}", confirmed);
        }
        if (!confirmed) {
            // Its process may still hold the model and its memory: no replacement is started.
            model->runtimeStatusesBySession_[sessionID] = RuntimeStatus::unavailable;
            emit model->requestStateChanged();
            model->setErrorMessage(std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage));
            co_return;
        }
        QCoro::Task<void> recovering = model->recoverRuntimeAfterInterruption(sessionID);
        co_await recovering;
    });
}

}  // namespace ploven
