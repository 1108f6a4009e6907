// The hard stop of a session's request: whatever its stage, the request ends at once without
// waiting for the runtime, and the workspace kills the session's worker and, once its exit is
// confirmed, restores the session's runtime in a fresh worker.

#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

namespace ploven {

void WorkspaceRequestPipeline::hardStopGeneration(const std::optional<UUID>& sessionID) {
    if (!sessionID || !workspace_.isRequestActive(*sessionID)) return;
    const UUID id = *sessionID;
    cancelAndRemoveTask(tables_.cancellationDeadlines, id);
    cancelAndRemoveTask(tables_.readinessTasks, id);
    cancelAndRemoveTask(tables_.preparationTasks, id);
    // Marked before the request ends, so that the settlement its end schedules leaves the worker to
    // this restart.
    host_.markSessionWorkerResetting(id);

    if (const auto generating = tables_.generationIDs.find(id); generating != tables_.generationIDs.end()) {
        // The killed worker takes the generation with it; the failure keeps what streamed so far.
        failGeneration(generating->second, id, RuntimeErrorCode::hardStopped,
                       std::string(hardStoppedGenerationMessage));
    } else if (const auto preparing = tables_.preparationIDs.find(id); preparing != tables_.preparationIDs.end()) {
        const UUID requestID = preparing->second;
        clearRequestPreparation(id, requestID);
        releaseRequestMemory(requestID, id);
        failPendingSubmission(id, requestID, std::string(hardStoppedPreparationMessage));
    } else {
        if (const auto submission = tables_.pendingSubmissions.find(id);
            submission != tables_.pendingSubmissions.end()) {
            failPendingSubmission(id, submission->second.requestID, std::string(hardStoppedModelPreparationMessage));
        }
        workspace_.refreshRequestRuntimeStatus();
    }
    host_.setSessionWorkerStatus(id, RuntimeStatus::checking);
    workspace_.refreshRequestRuntimeStatus();
    host_.restartStoppedSessionWorker(id, false);
}

}  // namespace ploven
