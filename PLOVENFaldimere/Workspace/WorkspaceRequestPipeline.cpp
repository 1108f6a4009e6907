// The request pipeline's shared steps: the lookups every stage makes, the writers of a request's
// submission and preparation that the stages share, and the end of a deleted session's request.

#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"

#include <algorithm>
#include <utility>

namespace ploven {

WorkspaceRequestPipeline::WorkspaceRequestPipeline(
    Host& host, Timing timing, std::shared_ptr<PLOVENPersonalisationPreferences> personalisationPreferences,
    std::shared_ptr<spdlog::logger> logger)
    : host_(host),
      timing_(timing),
      personalisationPreferences_(std::move(personalisationPreferences)),
      logger_(std::move(logger)) {}

const PLOVENSession* WorkspaceRequestPipeline::findSession(const UUID& sessionID) const {
    const auto& sessions = host_.sessions();
    const auto found = std::ranges::find(sessions, sessionID, &PLOVENSession::id);
    return found == sessions.end() ? nullptr : &*found;
}

WorkspaceRequestPipeline::RuntimeStatus WorkspaceRequestPipeline::runtimeStatus(
    const std::optional<UUID>& sessionID) const {
    return sessionID ? host_.sessionRuntimeStatus(*sessionID) : host_.runtimeStatus();
}

void WorkspaceRequestPipeline::releaseRequestMemory(const UUID& requestID, const UUID& sessionID) const {
    if (const auto& supervisor = host_.sessionWorkerMemorySupervisor())
        supervisor->releaseRequest(requestID, sessionID);
}

void WorkspaceRequestPipeline::failPendingSubmission(const UUID& sessionID, const UUID& requestID,
                                                     const std::string& message) {
    PendingSessionSubmission* submission = requests_.submission(sessionID);
    if (!submission || submission->requestID != requestID) return;
    submission->failureMessage = message;
    // The views show the sentence and offer sending again.
    host_.announceRequestStateChange();
}

void WorkspaceRequestPipeline::moveSubmissionToFallback(const UUID& sessionID, const UUID& from, const UUID& to,
                                                        const std::string& modelID) {
    PendingSessionSubmission* submission = requests_.submission(sessionID);
    if (!submission || submission->requestID != from) return;
    *submission = PendingSessionSubmission{to, submission->prompt, submission->capturedAt, modelID, std::nullopt};
}

void WorkspaceRequestPipeline::clearRequestPreparation(const UUID& sessionID, const std::optional<UUID>& requestID) {
    if (requests_.clearPreparation(sessionID, requestID)) host_.refreshRequestRuntimeStatus();
}

void WorkspaceRequestPipeline::endRequestOfDeletedSession(const UUID& sessionID) {
    // A request that started while the deletion waited for the store can no longer end through its
    // session: left registered, it would keep every session from sending.
    if (const auto* waiting = requests_.stage<WorkspaceSessionRequest::WaitingForModel>(sessionID)) {
        const AsyncTask task = waiting->task;
        requests_.leaveStage(sessionID);
        task.cancel();
    }
    if (const auto preparing = requests_.preparingRequestID(sessionID)) {
        const UUID requestID = *preparing;
        const AsyncTask task = *requests_.preparationTask(sessionID, requestID);
        clearRequestPreparation(sessionID, requestID);
        task.cancel();
        releaseRequestMemory(requestID, sessionID);
    }
    if (const auto generating = requests_.generatingRequestID(sessionID)) abandonGeneration(sessionID, *generating);
    requests_.erase(sessionID);
    host_.refreshRequestRuntimeStatus();
}

}  // namespace ploven
