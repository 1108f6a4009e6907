// The stop control of a session's request: a model wait or a preparation ends at once; a generation
// is asked to cancel and given a deadline, after which an ordinary session's worker is killed and
// its runtime restored, and a companion session is offered the hard stop instead. A stopped
// generation ends through the same event application as one the runtime failed.

#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContract.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

void WorkspaceRequestPipeline::cancelAndReset(std::optional<AsyncTask>& task) {
    if (!task) return;
    const AsyncTask taken = *task;
    task.reset();
    taken.cancel();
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
    const auto* generating = requests_.stage<WorkspaceSessionRequest::Generating>(sessionID);
    return generating && generating->requestID == requestID && generating->stream ? *generating->stream : AsyncTask();
}

void WorkspaceRequestPipeline::abandonGeneration(const UUID& sessionID, const UUID& requestID) {
    const AsyncTask generation = registeredGenerationTask(sessionID, requestID);
    // Also ends its checkpoint and a stop's deadline.
    clearGeneration(sessionID, requestID);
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

    if (const auto* waiting = requests_.stage<WorkspaceSessionRequest::WaitingForModel>(id)) {
        const AsyncTask task = waiting->task;
        requests_.leaveStage(id);
        task.cancel();
        showError(std::string(modelPreparationStoppedMessage));
        if (const auto submission = requests_.pendingSubmission(id)) {
            failPendingSubmission(id, submission->requestID, std::string(modelPreparationStoppedSubmissionMessage));
        }
        // After the submission failed, so that the views see the request ended.
        host_.refreshRequestRuntimeStatus();
        return;
    }

    if (const auto preparing = requests_.preparingRequestID(id)) {
        const UUID requestID = *preparing;
        requests_.preparationTask(id, requestID)->cancel();
        QPointer<WorkspaceRequestPipeline> pipeline(this);
        AsyncTask::start([pipeline, id, requestID]() -> QCoro::Task<void> {
            if (!pipeline) co_return;
            // Its answer does not matter: the request was not generating, and its reservation goes anyway.
            QCoro::Task<std::optional<std::string>> cancelling = pipeline->cancelInRuntime(id, requestID);
            co_await cancelling;
            if (pipeline) pipeline->releaseRequestMemory(requestID, id);
        });
        clearRequestPreparation(id, requestID);
        showError(std::string(requestPreparationStoppedMessage));
        failPendingSubmission(id, requestID, std::string(requestPreparationStoppedSubmissionMessage));
        return;
    }

    const auto generating = requests_.generatingRequestID(id);
    if (!generating) return;
    const UUID requestID = *generating;
    const PLOVENSession* session = findSession(id);
    // A companion session keeps its first deadline, after which it offers the hard stop.
    if (session && session->companionCharacter && requests_.isStopping(id)) return;
    cancelAndReset(requests_.generation(id, requestID)->cancellationDeadline);

    QPointer<WorkspaceRequestPipeline> pipeline(this);
    AsyncTask::start([pipeline, id, requestID]() -> QCoro::Task<void> {
        if (!pipeline) co_return;
        QCoro::Task<std::optional<std::string>> cancelling = pipeline->cancelInRuntime(id, requestID);
        const std::optional<std::string> failure = co_await cancelling;
        if (failure && pipeline) pipeline->logger_->error("Cooperative cancellation request failed: {}", *failure);
    });
    const std::chrono::milliseconds delay =
        session && session->companionCharacter ? timing_.companionCancellationDeadline : timing_.cancellationDeadline;
    const AsyncTask deadline = AsyncTask::start([pipeline, id, requestID, delay]() -> QCoro::Task<void> {
        // A cancelled sleep (the request ended, a hard stop, a newer stop) ends the task here.
        co_await sleepFor(delay);
        if (pipeline) pipeline->cancellationDeadlinePassed(id, requestID);
    });
    // The runtime may have ended the request while it was asked to cancel it.
    if (auto* stopping = requests_.generation(id, requestID)) {
        stopping->cancellationDeadline = deadline;
    } else {
        deadline.cancel();
    }
    host_.signalRequestStateChange();
}

void WorkspaceRequestPipeline::cancellationDeadlinePassed(const UUID& sessionID, const UUID& requestID) {
    auto* generating = requests_.generation(sessionID, requestID);
    if (!generating) return;
    const PLOVENSession* session = findSession(sessionID);
    if (session && session->companionCharacter) {
        // The request goes on; the stop control offers the hard stop until it ends.
        generating->hardStopAvailable = true;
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
