// The workspace model's request queries: the phase of a session's request, the sessions that are
// busy, the runtime status of a session, what a stop and a companion conversation may ask, and the
// two writers of the request tables shared by the pipeline's stages.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <algorithm>

namespace ploven {

WorkspaceModel::RuntimeStatus WorkspaceModel::runtimeStatus(const std::optional<UUID>& sessionID) const {
    if (sessionID && sessionRuntimeClientFactory_) {
        const auto found = runtimeStatusesBySession_.find(*sessionID);
        if (found != runtimeStatusesBySession_.end()) return found->second;
    }
    return runtimeStatus_;
}

std::set<UUID> WorkspaceModel::activeRequestSessionIDs() const {
    std::set<UUID> active;
    // A failed submission stays for its sentence only: counting it would keep every session from
    // sending until the failed session sends again, which it cannot.
    for (const auto& [sessionID, submission] : pendingSessionSubmissions_) {
        if (!submission.failureMessage) active.insert(sessionID);
    }
    for (const auto& entry : modelReadinessTasksBySession_) active.insert(entry.first);
    for (const auto& entry : requestPreparationIDsBySession_) active.insert(entry.first);
    for (const auto& entry : generationRequestIDsBySession_) active.insert(entry.first);
    return active;
}

bool WorkspaceModel::hasActiveRequest(const UUID& inAnotherSessionThan) const {
    const auto active = activeRequestSessionIDs();
    return std::any_of(active.begin(), active.end(), [&](const UUID& id) { return id != inAnotherSessionThan; });
}

WorkspaceModel::SessionRequestPhase WorkspaceModel::requestPhase(const UUID& sessionID) const {
    if (resettingSessionWorkerIDs_.contains(sessionID)) return {SessionRequestPhase::ReleasingModel{}};
    if (generationRequestIDsBySession_.contains(sessionID)) return {SessionRequestPhase::Generating{}};
    if (const auto record = requestQueueRecordsBySession_.find(sessionID); record != requestQueueRecordsBySession_.end()) {
        return {SessionRequestPhase::Waiting{record->second}};
    }
    if (requestPreparationIDsBySession_.contains(sessionID)) return {SessionRequestPhase::Preflighting{}};
    if (modelReadinessTasksBySession_.contains(sessionID)) return {SessionRequestPhase::PreparingModel{}};
    return {SessionRequestPhase::Idle{}};
}

std::optional<PendingSessionSubmission> WorkspaceModel::pendingSubmission(const UUID& sessionID) const {
    const auto found = pendingSessionSubmissions_.find(sessionID);
    if (found == pendingSessionSubmissions_.end()) return std::nullopt;
    return found->second;
}

void WorkspaceModel::failPendingSubmission(const UUID& sessionID, const UUID& requestID, const std::string& message) {
    const auto found = pendingSessionSubmissions_.find(sessionID);
    if (found == pendingSessionSubmissions_.end() || found->second.requestID != requestID) return;
    found->second.failureMessage = message;
    // The views show the sentence and offer sending again.
    announceRequestStateChange();
}

std::optional<UUID> WorkspaceModel::companionActiveRequestID(const UUID& sessionID) const {
    if (!isRequestActive(sessionID)) return std::nullopt;
    if (const auto found = generationRequestIDsBySession_.find(sessionID); found != generationRequestIDsBySession_.end()) {
        return found->second;
    }
    if (const auto found = requestPreparationIDsBySession_.find(sessionID); found != requestPreparationIDsBySession_.end()) {
        return found->second;
    }
    if (const auto found = pendingSessionSubmissions_.find(sessionID); found != pendingSessionSubmissions_.end()) {
        return found->second.requestID;
    }
    return std::nullopt;
}

bool WorkspaceModel::isStoppingRequest(const UUID& sessionID) const {
    return cancellationDeadlineTasksBySession_.contains(sessionID) || resettingSessionWorkerIDs_.contains(sessionID);
}

bool WorkspaceModel::canHardStopRequest(const UUID& sessionID) const {
    return companionHardStopAvailable_.contains(sessionID) && isRequestActive(sessionID) &&
           !resettingSessionWorkerIDs_.contains(sessionID);
}

void WorkspaceModel::clearRequestPreparation(const UUID& sessionID, const std::optional<UUID>& requestID) {
    if (requestID) {
        const auto found = requestPreparationIDsBySession_.find(sessionID);
        if (found != requestPreparationIDsBySession_.end() && found->second != *requestID) return;
    }
    requestPreparationTasksBySession_.erase(sessionID);
    requestPreparationIDsBySession_.erase(sessionID);
    requestQueueRecordsBySession_.erase(sessionID);
    refreshRequestRuntimeStatus();
}

}  // namespace ploven
