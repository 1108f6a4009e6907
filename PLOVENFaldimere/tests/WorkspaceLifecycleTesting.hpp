#pragma once

// The loaded models, the recoveries and the settlement of a workspace model, opened for the
// lifecycle, residency and recovery tests: the operations that set them in the application (model
// loads, recoveries, the end of a request) are stood in for here.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <optional>

namespace ploven {

struct WorkspaceLifecycleTesting {
    WorkspaceModel& model;

    auto& loadedModelID() { return model.loadedModelID_; }
    auto& loadedModelIDs() { return model.loadedModelIDs_; }
    auto& recoveryTasks() { return model.runtimeRecoveryTasksBySession_; }
    WorkspaceModel::RuntimeStatus runtimeStatus(const std::optional<UUID>& sessionID) const {
        return model.runtimeStatus(sessionID);
    }
    QCoro::Task<void> recover(UUID sessionID) { return model.recoverRuntimeAfterInterruption(sessionID); }
    void settle(const UUID& sessionID) { model.settleWorkerAfterGeneration(sessionID); }
};

}  // namespace ploven
