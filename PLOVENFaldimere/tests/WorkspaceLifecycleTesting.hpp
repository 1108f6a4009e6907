#pragma once

// The work-in-progress and worker state of a workspace model, opened for the lifecycle, residency
// and recovery tests: the operations that set it in the application (model loads, worker resets and
// recoveries, fallback updates, the protected fallback's load) are stood in for here.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <optional>

namespace ploven {

struct WorkspaceLifecycleTesting {
    WorkspaceModel& model;

    auto& loadingSessions() { return model.loadingSessionIDs_; }
    auto& resettingWorkers() { return model.resettingSessionWorkerIDs_; }
    auto& sessionRuntimeClients() { return model.sessionRuntimeClients_; }
    auto& loadedModelID() { return model.loadedModelID_; }
    auto& loadedModelIDs() { return model.loadedModelIDs_; }
    auto& workerStatuses() { return model.runtimeStatusesBySession_; }
    auto& loadedModelsBySession() { return model.loadedModelIDsBySession_; }
    auto& nemotronDeactivations() { return model.nemotronDeactivationSessionIDs_; }
    auto& recoveryTasks() { return model.runtimeRecoveryTasksBySession_; }
    WorkspaceModel::RuntimeStatus runtimeStatus(const std::optional<UUID>& sessionID) const {
        return model.runtimeStatus(sessionID);
    }
    QCoro::Task<void> recover(UUID sessionID) { return model.recoverRuntimeAfterInterruption(sessionID); }
    void settle(const UUID& sessionID) { model.settleWorkerAfterGeneration(sessionID); }
};

}  // namespace ploven
