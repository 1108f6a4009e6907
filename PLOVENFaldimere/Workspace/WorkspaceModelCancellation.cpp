// The stop control of a session's request: a model wait or a preparation ends at once; a generation
// is asked to cancel and given a deadline, after which an ordinary session's worker is killed and
// its runtime restored, and a companion session is offered the hard stop instead. A stopped
// generation ends through the same event application as one the runtime failed.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

void WorkspaceModel::cancelAndRemoveTask(std::map<UUID, AsyncTask>& tasks, const UUID& sessionID) {
    const auto found = tasks.find(sessionID);
    if (found == tasks.end()) return;
    const AsyncTask task = found->second;
    tasks.erase(found);
    task.cancel();
}

RuntimeEvent WorkspaceModel::localFailureEvent(const UUID& requestID, RuntimeErrorCode errorCode,
                                               const std::string& message) {
    RuntimeEvent failure;
    failure.protocolVersion = RuntimeContract::protocolVersion;
    failure.requestID = requestID;
    failure.sequence = 0;
    failure.kind = RuntimeEventKind::failed;
    failure.errorCode = errorCode;
    failure.message = message;
    return failure;
}

AsyncTask WorkspaceModel::registeredGenerationTask(const UUID& sessionID, const UUID& requestID) const {
    const auto registered = requests_.generationIDs.find(sessionID);
    if (registered == requests_.generationIDs.end() || registered->second != requestID) return {};
    const auto task = requests_.generationTasks.find(sessionID);
    return task == requests_.generationTasks.end() ? AsyncTask() : task->second;
}

void WorkspaceModel::abandonGeneration(const UUID& sessionID, const UUID& requestID) {
    const AsyncTask generation = registeredGenerationTask(sessionID, requestID);
    if (const auto registered = requests_.generationIDs.find(sessionID);
        registered != requests_.generationIDs.end() && registered->second == requestID) {
        clearGeneration(sessionID, requestID);
        cancelAndRemoveTask(requests_.cancellationDeadlines, sessionID);
        cancelAndRemoveTask(requests_.checkpointTasks, sessionID);
    }
    // Dropping its stream asks the runtime to cancel the request.
    generation.cancel();
}

void WorkspaceModel::failGeneration(const UUID& requestID, const UUID& sessionID, RuntimeErrorCode errorCode,
                                    const std::string& message) {
    const AsyncTask generation = registeredGenerationTask(sessionID, requestID);
    // Clears the generation state, which forgets the task without cancelling it.
    apply(localFailureEvent(requestID, errorCode, message), sessionID);
    // A request whose session or reply is gone is not ended by the event: left registered, it
    // would keep every session from sending.
    abandonGeneration(sessionID, requestID);
    generation.cancel();
}

void WorkspaceModel::cancelGeneration(const std::optional<UUID>& sessionID) {
    if (!sessionID) return;
    const UUID id = *sessionID;

    if (requests_.readinessTasks.contains(id)) {
        cancelAndRemoveTask(requests_.readinessTasks, id);
        setErrorMessage(std::string(modelPreparationStoppedMessage));
        if (const auto submission = requests_.pendingSubmissions.find(id);
            submission != requests_.pendingSubmissions.end()) {
            failPendingSubmission(id, submission->second.requestID, std::string(modelPreparationStoppedSubmissionMessage));
        }
        // After the submission failed, so that the views see the request ended.
        refreshRequestRuntimeStatus();
        return;
    }

    if (const auto preparing = requests_.preparationIDs.find(id); preparing != requests_.preparationIDs.end()) {
        const UUID requestID = preparing->second;
        if (const auto task = requests_.preparationTasks.find(id); task != requests_.preparationTasks.end()) {
            task->second.cancel();
        }
        QPointer<WorkspaceModel> model(this);
        AsyncTask::start([model, id, requestID]() -> QCoro::Task<void> {
            if (!model) co_return;
            // Its answer does not matter: the request was not generating, and its reservation goes anyway.
            QCoro::Task<std::optional<std::string>> cancelling = model->cancelInRuntime(id, requestID);
            co_await cancelling;
            if (model && model->sessionWorkerMemorySupervisor_) {
                model->sessionWorkerMemorySupervisor_->releaseRequest(requestID, id);
            }
        });
        clearRequestPreparation(id, requestID);
        setErrorMessage(std::string(requestPreparationStoppedMessage));
        failPendingSubmission(id, requestID, std::string(requestPreparationStoppedSubmissionMessage));
        return;
    }

    const auto generating = requests_.generationIDs.find(id);
    if (generating == requests_.generationIDs.end()) return;
    const UUID requestID = generating->second;
    const PLOVENSession* session = findSession(id);
    // A companion session keeps its first deadline, after which it offers the hard stop.
    if (session && session->companionCharacter && requests_.cancellationDeadlines.contains(id)) return;
    if (const auto deadline = requests_.cancellationDeadlines.find(id);
        deadline != requests_.cancellationDeadlines.end()) {
        deadline->second.cancel();
    }

    QPointer<WorkspaceModel> model(this);
    AsyncTask::start([model, id, requestID]() -> QCoro::Task<void> {
        if (!model) co_return;
        QCoro::Task<std::optional<std::string>> cancelling = model->cancelInRuntime(id, requestID);
        const std::optional<std::string> failure = co_await cancelling;
        if (failure && model) model->logger_->error("Cooperative cancellation request failed: {}", *failure);
    });
    const std::chrono::milliseconds delay =
        session && session->companionCharacter ? companionCancellationDeadline_ : cancellationDeadline_;
    requests_.cancellationDeadlines[id] = AsyncTask::start([model, id, requestID, delay]() -> QCoro::Task<void> {
        // A cancelled sleep (the request ended, a hard stop, a newer stop) ends the task here.
        co_await sleepFor(delay);
        if (model) model->cancellationDeadlinePassed(id, requestID);
    });
    emit requestStateChanged();
}

void WorkspaceModel::cancellationDeadlinePassed(const UUID& sessionID, const UUID& requestID) {
    const auto registered = requests_.generationIDs.find(sessionID);
    if (registered == requests_.generationIDs.end() || registered->second != requestID) return;
    const PLOVENSession* session = findSession(sessionID);
    if (session && session->companionCharacter) {
        // The request goes on; the stop control offers the hard stop until it ends.
        requests_.hardStopAvailable.insert(sessionID);
        announceRequestStateChange();
        return;
    }
    // Marked before the request ends, so that the settlement its end schedules leaves the worker to
    // this restart.
    resettingSessionWorkerIDs_.insert(sessionID);
    runtimeStatusesBySession_[sessionID] = RuntimeStatus::checking;
    failGeneration(requestID, sessionID, RuntimeErrorCode::cancellationDeadlineExceeded,
                   std::string(cancellationDeadlineExceededMessage));
    // The failure cancelled this very deadline task, so the kill and the recovery run in one of their own.
    restartStoppedSessionWorker(sessionID, true);
}

}  // namespace ploven
