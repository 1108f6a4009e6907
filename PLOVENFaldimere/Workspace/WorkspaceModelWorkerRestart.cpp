// The restart of a session's worker after a hard stop or a passed cancellation deadline: the
// worker is killed, and once its exit is confirmed the session's runtime is restored in a fresh
// worker; an exit that is not confirmed leaves the session unavailable.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QPointer>

namespace ploven {

void WorkspaceModel::restartStoppedSessionWorker(const UUID& sessionID, bool afterCancellationDeadline) {
    QPointer<WorkspaceModel> model(this);
    AsyncTask::start(
        [model, sessionID, afterCancellationDeadline, client = runtimeClient(sessionID)]() -> QCoro::Task<void> {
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
            model->workers().resetting.erase(sessionID);
            emit model->requestStateChanged();
            if (confirmed && model->sessionWorkerMemorySupervisor_)
                model->sessionWorkerMemorySupervisor_->release(sessionID);
            if (afterCancellationDeadline) {
                model->logger_->error("Cancellation deadline exceeded; worker termination result: {}", confirmed);
            } else {
                model->logger_->info("Session hard stop completed; worker termination result: {}", confirmed);
            }
            if (!confirmed) {
                // Its process may still hold the model and its memory: no replacement is started.
                model->workers().statuses[sessionID] = RuntimeStatus::unavailable;
                emit model->requestStateChanged();
                model->setErrorMessage(std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage));
                co_return;
            }
            QCoro::Task<void> recovering = model->recoverRuntimeAfterInterruption(sessionID);
            co_await recovering;
        });
}

}  // namespace ploven
