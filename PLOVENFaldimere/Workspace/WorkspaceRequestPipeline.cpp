// The request pipeline's shared steps: the lookups every stage makes, the two writers of the request
// tables the stages share, and the end of a deleted session's request.

#include "PLOVENFaldimere/Workspace/WorkspaceRequestPipeline.hpp"

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <algorithm>
#include <utility>

namespace ploven {

WorkspaceRequestPipeline::WorkspaceRequestPipeline(
    WorkspaceModel& workspace, Host& host, Timing timing,
    std::shared_ptr<PLOVENPersonalisationPreferences> personalisationPreferences,
    std::shared_ptr<spdlog::logger> logger)
    : workspace_(workspace),
      host_(host),
      timing_(timing),
      personalisationPreferences_(std::move(personalisationPreferences)),
      logger_(std::move(logger)) {}

const PLOVENSession* WorkspaceRequestPipeline::findSession(const UUID& sessionID) const {
    const auto& sessions = workspace_.sessions();
    const auto found = std::ranges::find(sessions, sessionID, &PLOVENSession::id);
    return found == sessions.end() ? nullptr : &*found;
}

WorkspaceRequestPipeline::RuntimeStatus WorkspaceRequestPipeline::runtimeStatus(
    const std::optional<UUID>& sessionID) const {
    return sessionID ? workspace_.sessionRuntimeStatus(*sessionID) : workspace_.runtimeStatus();
}

void WorkspaceRequestPipeline::releaseRequestMemory(const UUID& requestID, const UUID& sessionID) const {
    if (const auto& supervisor = workspace_.sessionWorkerMemorySupervisor())
        supervisor->releaseRequest(requestID, sessionID);
}

void WorkspaceRequestPipeline::failPendingSubmission(const UUID& sessionID, const UUID& requestID,
                                                     const std::string& message) {
    const auto found = tables_.pendingSubmissions.find(sessionID);
    if (found == tables_.pendingSubmissions.end() || found->second.requestID != requestID) return;
    found->second.failureMessage = message;
    // The views show the sentence and offer sending again.
    host_.announceRequestStateChange();
}

void WorkspaceRequestPipeline::clearRequestPreparation(const UUID& sessionID, const std::optional<UUID>& requestID) {
    if (tables_.clearPreparation(sessionID, requestID)) workspace_.refreshRequestRuntimeStatus();
}

void WorkspaceRequestPipeline::endRequestOfDeletedSession(const UUID& sessionID) {
    // A request that started while the deletion waited for the store can no longer end through its
    // session: left registered, it would keep every session from sending.
    cancelAndRemoveTask(tables_.readinessTasks, sessionID);
    if (const auto preparing = tables_.preparationIDs.find(sessionID); preparing != tables_.preparationIDs.end()) {
        const UUID requestID = preparing->second;
        cancelAndRemoveTask(tables_.preparationTasks, sessionID);
        clearRequestPreparation(sessionID, requestID);
        releaseRequestMemory(requestID, sessionID);
    }
    if (const auto generating = tables_.generationIDs.find(sessionID); generating != tables_.generationIDs.end()) {
        // A copy: ending the generation erases the table's entry.
        const UUID requestID = generating->second;
        abandonGeneration(sessionID, requestID);
    }
    tables_.pendingSubmissions.erase(sessionID);
    workspace_.refreshRequestRuntimeStatus();
}

}  // namespace ploven
