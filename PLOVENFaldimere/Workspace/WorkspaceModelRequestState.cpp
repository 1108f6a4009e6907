// The workspace model's request queries: the phase of a session's request, the sessions that are
// busy, the runtime status of a session, what a stop and a companion conversation may ask; and the
// writes of a session's worker state that the request pipeline asks for.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <algorithm>
#include <utility>

namespace ploven {

WorkspaceModel::RuntimeStatus WorkspaceModel::runtimeStatus(const std::optional<UUID>& sessionID) const {
    if (sessionID && sessionRuntimeClientFactory_) {
        const auto found = workers().statuses.find(*sessionID);
        if (found != workers().statuses.end()) return found->second;
    }
    return runtimeStatus_;
}

bool WorkspaceModel::hasActiveRequest(const UUID& inAnotherSessionThan) const {
    const auto active = requests().activeSessionIDs();
    return std::any_of(active.begin(), active.end(), [&](const UUID& id) { return id != inAnotherSessionThan; });
}

WorkspaceModel::SessionRequestPhase WorkspaceModel::requestPhase(const UUID& sessionID) const {
    if (workers().resetting.contains(sessionID)) return {SessionRequestPhase::ReleasingModel{}};
    return requests().phase(sessionID);
}

std::optional<PendingSessionSubmission> WorkspaceModel::pendingSubmission(const UUID& sessionID) const {
    return requests().pendingSubmission(sessionID);
}

std::optional<UUID> WorkspaceModel::companionActiveRequestID(const UUID& sessionID) const {
    return requests().companionActiveRequestID(sessionID);
}

bool WorkspaceModel::isStoppingRequest(const UUID& sessionID) const {
    return requests().isStopping(sessionID) || workers().resetting.contains(sessionID);
}

bool WorkspaceModel::canHardStopRequest(const UUID& sessionID) const {
    return requests().isHardStopAvailable(sessionID) && isRequestActive(sessionID) &&
           !workers().resetting.contains(sessionID);
}

std::shared_ptr<RuntimeServing> WorkspaceModel::existingRuntimeClient(const UUID& sessionID) const {
    if (!sessionRuntimeClientFactory_) return runtimeClient_;
    const auto found = workers().clients.find(sessionID);
    return found == workers().clients.end() ? nullptr : found->second;
}

void WorkspaceModel::markSessionWorkerResetting(const UUID& sessionID) { workers().resetting.insert(sessionID); }

void WorkspaceModel::setSessionWorkerStatus(const UUID& sessionID, RuntimeStatus status) {
    workers().statuses[sessionID] = status;
}

std::optional<PendingModelLoadFailure> WorkspaceModel::takeModelLoadFailure(const UUID& sessionID) {
    auto failure = modelLoadErrorsBySession_.extract(sessionID);
    if (!failure) return std::nullopt;
    return std::move(failure.mapped());
}

}  // namespace ploven
