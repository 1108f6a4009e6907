// The hard stop of a session's request: whatever its stage, the request ends at once without
// waiting for the runtime, and the workspace kills the session's worker and, once its exit is
// confirmed, restores the session's runtime in a fresh worker.

#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"

namespace ploven {

void WorkspaceRequestPipeline::hardStopGeneration(const std::optional<UUID>& sessionID) {
    if (!sessionID || !requests_.isActive(*sessionID)) return;
    const UUID id = *sessionID;
    const auto generating = requests_.generatingRequestID(id);
    const auto preparing = requests_.preparingRequestID(id);
    if (generating) {
        cancelAndReset(requests_.generation(id, *generating)->cancellationDeadline);
    } else if (preparing) {
        requests_.preparationTask(id, *preparing)->cancel();
    } else if (const auto* waiting = requests_.stage<WorkspaceSessionRequest::WaitingForModel>(id)) {
        const AsyncTask task = waiting->task;
        requests_.leaveStage(id);
        task.cancel();
    }
    // Marked before the request ends, so that the settlement its end schedules leaves the worker to
    // this restart.
    host_.markSessionWorkerResetting(id);

    if (generating) {
        // The killed worker takes the generation with it; the failure keeps what streamed so far.
        failGeneration(*generating, id, RuntimeErrorCode::hardStopped, std::string(hardStoppedGenerationMessage));
    } else if (preparing) {
        clearRequestPreparation(id, *preparing);
        releaseRequestMemory(*preparing, id);
        failPendingSubmission(id, *preparing, std::string(hardStoppedPreparationMessage));
    } else {
        if (const auto submission = requests_.pendingSubmission(id)) {
            failPendingSubmission(id, submission->requestID, std::string(hardStoppedModelPreparationMessage));
        }
        host_.refreshRequestRuntimeStatus();
    }
    host_.setSessionWorkerStatus(id, RuntimeStatus::checking);
    host_.refreshRequestRuntimeStatus();
    host_.restartStoppedSessionWorker(id, false);
}

}  // namespace ploven
