#pragma once

// The work-in-progress state of a workspace model, opened for the lifecycle tests: the operations
// that set it in the application (sending, model loads, worker resets, fallback updates, the
// protected fallback's load) are stood in for here.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

namespace ploven {

struct WorkspaceLifecycleTesting {
    WorkspaceModel& model;

    auto& loadingSessions() { return model.loadingSessionIDs_; }
    auto& resettingWorkers() { return model.resettingSessionWorkerIDs_; }
    bool& isUpdatingFallbackSelection() { return model.isUpdatingFallbackSelection_; }
    bool& isUpdatingAutomaticModelCaching() { return model.isUpdatingAutomaticModelCaching_; }
    auto& sessionRuntimeClients() { return model.sessionRuntimeClients_; }
    auto& protectedFallbackStatus() { return model.protectedFallbackStatus_; }
    auto& loadedModelID() { return model.loadedModelID_; }
    auto& loadedModelIDs() { return model.loadedModelIDs_; }
};

}  // namespace ploven
