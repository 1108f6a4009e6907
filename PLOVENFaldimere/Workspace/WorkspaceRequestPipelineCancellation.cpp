// The stop control of a session's request: a model wait or a preparation ends at once; a generation
// is asked to cancel and given a deadline, after which an ordinary session's worker is killed and
// its runtime restored, and a companion session is offered the hard stop instead. A stopped
// generation ends through the same event application as one the runtime failed.

#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

void WorkspaceRequestPipeline::cancelAndRemoveTask(std::map<UUID, AsyncTask>& tasks, const UUID& sessionID) {
    const auto found = tasks.find(sessionID);
    if (found == tasks.end()) return;
    const AsyncTask task = found->second;
    tasks.erase(found);
    task.cancel();
}

RuntimeEvent WorkspaceRequestPipeline::localFailureEvent(const UUID& requestID, RuntimeErrorCode errorCode,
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

AsyncTask WorkspaceRequestPipeline::registeredGenerationTask(const UUID& sessionID, const UUID& requestID) const {
    const auto registered = tables_.generationIDs.find(sessionID);
    if (registered == tables_.generationIDs.end() || registered->second != requestID) return {};
    const auto task = tables_.generationTasks.find(sessionID);
    return task == tables_.generationTasks.end() ? AsyncTask() : task->second;
}

void WorkspaceRequestPipeline::abandonGeneration(const UUID& sessionID, const UUID& requestID) {
    const AsyncTask generation = registeredGenerationTask(sessionID, requestID);
    if (const auto registered = tables_.generationIDs.find(sessionID);
        registered != tables_.generationIDs.end() && registered->second == requestID) {
        clearGeneration(sessionID, requestID);
        cancelAndRemoveTask(tables_.cancellationDeadlines, sessionID);
        cancelAndRemoveTask(tables_.checkpointTasks, sessionID);
    }
    // Dropping its stream asks the runtime to cancel the request.
    generation.cancel();
}

void WorkspaceRequestPipeline::failGeneration(const UUID& requestID, const UUID& sessionID, RuntimeErrorCode errorCode,
                                              const std::string& message) {
    const AsyncTask generation = registeredGenerationTask(sessionID, requestID);
    // Clears the generation state, which forgets the task without cancelling it.
    apply(localFailureEvent(requestID, errorCode, message), sessionID);
    // A request whose session or reply is gone is not ended by the event: left registered, it
    // would keep every session from sending.
    abandonGeneration(sessionID, requestID);
    generation.cancel();
}

void WorkspaceRequestPipeline::cancelGeneration(const std::optional<UUID>& sessionID) {
    if (!sessionID) return;
    const UUID id = *sessionID;

    if (tables_.readinessTasks.contains(id)) {
        cancelAndRemoveTask(tables_.readinessTasks, id);
        workspace_.setErrorMessage(std::string(modelPreparationStoppedMessage));
        if (const auto submission = tables_.pendingSubmissions.find(id);
            submission != tables_.pendingSubmissions.end()) {
            failPendingSubmission(id, submission->second.requestID,
                                  std::string(modelPreparationStoppedSubmissionMessage));
        }
        // After the submission failed, so that the views see the request ended.
        workspace_.refreshRequestRuntimeStatus();
        return;
    }

    if (const auto preparing = tables_.preparationIDs.find(id); preparing != tables_.preparationIDs.end()) {
        const UUID requestID = preparing->second;
        if (const auto task = tables_.preparationTasks.find(id); task != tables_.preparationTasks.end()) {
            task->second.cancel();
        }
        QPointer<WorkspaceRequestPipeline> pipeline(this);
        AsyncTask::start([pipeline, id, requestID]() -> QCoro::Task<void> {
            if (!pipeline) co_return;
            // Its answer does not matter: the request was not generating, and its reservation goes anyway.
            QCoro::Task<std::optional<std::string>> cancelling = pipeline->cancelInRuntime(id, requestID);
            co_await cancelling;
            if (pipeline) pipeline->releaseRequestMemory(requestID, id);
        });
        clearRequestPreparation(id, requestID);
        workspace_.setErrorMessage(std::string(requestPreparationStoppedMessage));
        failPendingSubmission(id, requestID, std::string(requestPreparationStoppedSubmissionMessage));
        return;
    }

    const auto generating = tables_.generationIDs.find(id);
    if (generating == tables_.generationIDs.end()) return;
    const UUID requestID = generating->second;
    const PLOVENSession* session = findSession(id);
    // A companion session keeps its first deadline, after which it offers the hard stop.
    if (session && session->companionCharacter && tables_.cancellationDeadlines.contains(id)) return;
    if (const auto deadline = tables_.cancellationDeadlines.find(id); deadline != tables_.cancellationDeadlines.end()) {
        deadline->second.cancel();
    }

    QPointer<WorkspaceRequestPipeline> pipeline(this);
    AsyncTask::start([pipeline, id, requestID]() -> QCoro::Task<void> {
        if (!pipeline) co_return;
        QCoro::Task<std::optional<std::string>> cancelling = pipeline->cancelInRuntime(id, requestID);
        const std::optional<std::string> failure = co_await cancelling;
        if (failure && pipeline) pipeline->logger_->error("Cooperative cancellation request failed: {}", *failure);
    });
    const std::chrono::milliseconds delay =
        session && session->companionCharacter ? timing_.companionCancellationDeadline : timing_.cancellationDeadline;
    tables_.cancellationDeadlines[id] = AsyncTask::start([pipeline, id, requestID, delay]() -> QCoro::Task<void> {
        // A cancelled sleep (the request ended, a hard stop, a newer stop) ends the task here.
        co_await sleepFor(delay);
        if (pipeline) pipeline->cancellationDeadlinePassed(id, requestID);
    });
    emit workspace_.requestStateChanged();
}

void WorkspaceRequestPipeline::cancellationDeadlinePassed(const UUID& sessionID, const UUID& requestID) {
    const auto registered = tables_.generationIDs.find(sessionID);
    if (registered == tables_.generationIDs.end() || registered->second != requestID) return;
    const PLOVENSession* session = findSession(sessionID);
    if (session && session->companionCharacter) {
        // The request goes on; the stop control offers the hard stop until it ends.
        tables_.hardStopAvailable.insert(sessionID);
        host_.announceRequestStateChange();
        return;
    }
    // Marked before the request ends, so that the settlement its end schedules leaves the worker to
    // this restart.
    host_.markSessionWorkerResetting(sessionID);
    host_.setSessionWorkerStatus(sessionID, RuntimeStatus::checking);
    failGeneration(requestID, sessionID, RuntimeErrorCode::cancellationDeadlineExceeded,
                   std::string(cancellationDeadlineExceededMessage));
    // The failure cancelled this very deadline task, so the kill and the recovery run in one of their own.
    host_.restartStoppedSessionWorker(sessionID, true);
}

}  // namespace ploven
