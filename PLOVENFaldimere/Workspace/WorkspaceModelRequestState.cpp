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

bool WorkspaceModel::hasActiveRequest(const UUID& inAnotherSessionThan) const {
    const auto active = requests_.activeSessionIDs();
    return std::any_of(active.begin(), active.end(), [&](const UUID& id) { return id != inAnotherSessionThan; });
}

WorkspaceModel::SessionRequestPhase WorkspaceModel::requestPhase(const UUID& sessionID) const {
    if (resettingSessionWorkerIDs_.contains(sessionID)) return {SessionRequestPhase::ReleasingModel{}};
    return requests_.phase(sessionID);
}

std::optional<PendingSessionSubmission> WorkspaceModel::pendingSubmission(const UUID& sessionID) const {
    const auto found = requests_.pendingSubmissions.find(sessionID);
    if (found == requests_.pendingSubmissions.end()) return std::nullopt;
    return found->second;
}

void WorkspaceModel::failPendingSubmission(const UUID& sessionID, const UUID& requestID, const std::string& message) {
    const auto found = requests_.pendingSubmissions.find(sessionID);
    if (found == requests_.pendingSubmissions.end() || found->second.requestID != requestID) return;
    found->second.failureMessage = message;
    // The views show the sentence and offer sending again.
    announceRequestStateChange();
}

std::optional<UUID> WorkspaceModel::companionActiveRequestID(const UUID& sessionID) const {
    return requests_.companionActiveRequestID(sessionID);
}

bool WorkspaceModel::isStoppingRequest(const UUID& sessionID) const {
    return requests_.cancellationDeadlines.contains(sessionID) || resettingSessionWorkerIDs_.contains(sessionID);
}

bool WorkspaceModel::canHardStopRequest(const UUID& sessionID) const {
    return requests_.hardStopAvailable.contains(sessionID) && isRequestActive(sessionID) &&
           !resettingSessionWorkerIDs_.contains(sessionID);
}

void WorkspaceModel::clearRequestPreparation(const UUID& sessionID, const std::optional<UUID>& requestID) {
    if (requests_.clearPreparation(sessionID, requestID)) refreshRequestRuntimeStatus();
}

}  // namespace ploven
