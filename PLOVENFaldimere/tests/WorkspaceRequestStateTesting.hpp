#pragma once

// The request tables of a workspace model, opened for the tests of the request state and the
// generation stream: the stages that fill them in the application (sending, preparation,
// generation start) are set up here directly.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <optional>
#include <string>

namespace ploven {

struct WorkspaceRequestStateTesting {
    WorkspaceModel& model;

    auto& pendingSubmissions() { return model.pendingSessionSubmissions_; }
    auto& readinessTasks() { return model.modelReadinessTasksBySession_; }
    auto& preparationIDs() { return model.requestPreparationIDsBySession_; }
    auto& preparationTasks() { return model.requestPreparationTasksBySession_; }
    auto& queueRecords() { return model.requestQueueRecordsBySession_; }
    auto& generationIDs() { return model.generationRequestIDsBySession_; }
    auto& generationTasks() { return model.generationTasksBySession_; }
    auto& cancellationDeadlines() { return model.cancellationDeadlineTasksBySession_; }
    auto& checkpointTasks() { return model.generationCheckpointTasksBySession_; }
    auto& flushTasks() { return model.streamFlushTasksBySession_; }
    auto& pendingBatches() { return model.pendingStreamBatchesBySession_; }
    auto& resettingWorkers() { return model.resettingSessionWorkerIDs_; }
    auto& hardStopAvailable() { return model.companionHardStopAvailable_; }
    auto& workerStatuses() { return model.runtimeStatusesBySession_; }
    auto& loadedModelsBySession() { return model.loadedModelIDsBySession_; }

    std::set<UUID> activeRequestSessionIDs() const { return model.activeRequestSessionIDs(); }
    WorkspaceModel::RuntimeStatus runtimeStatus(const std::optional<UUID>& sessionID) const {
        return model.runtimeStatus(sessionID);
    }
    void failPendingSubmission(const UUID& sessionID, const UUID& requestID, const std::string& message) {
        model.failPendingSubmission(sessionID, requestID, message);
    }
    void clearRequestPreparation(const UUID& sessionID, const std::optional<UUID>& requestID) {
        model.clearRequestPreparation(sessionID, requestID);
    }
    bool assistantProducedNoOutput(const UUID& requestID, const UUID& sessionID) const {
        return model.assistantProducedNoOutput(requestID, sessionID);
    }
    void apply(const RuntimeEvent& event, const UUID& sessionID) { model.apply(event, sessionID); }

    // What generation start leaves behind: the user turn and a streaming reply of the request in
    // the session, the request registered, and the stream task consuming the runtime's events.
    void beginStreaming(const UUID& sessionID, const PLOVENRequestSnapshot& snapshot,
                        const std::optional<PLOVENReasoningPresentationSnapshot>& presentation = std::nullopt) {
        PLOVENSession session = *model.findSession(sessionID);
        PLOVENTurn user;
        user.id = UUID::random();
        user.requestID = snapshot.requestID;
        user.role = PLOVENTurnRole::user;
        user.text = snapshot.transmittedText;
        user.createdAt = snapshot.capturedAt;
        user.requestSnapshot = snapshot;
        PLOVENTurn reply = user;
        reply.id = UUID::random();
        reply.role = PLOVENTurnRole::assistant;
        reply.text.clear();
        reply.state = PLOVENTurnState::streaming;
        reply.modelID = snapshot.modelID;
        reply.modelRevision = snapshot.modelRevision;
        reply.reasoningPresentation = presentation;
        session.turns.push_back(user);
        session.turns.push_back(reply);
        model.replaceSession(session);
        model.generationRequestIDsBySession_[sessionID] = snapshot.requestID;
    }
    void startGenerationStream(const UUID& sessionID, const PLOVENRequestSnapshot& snapshot) {
        model.startGenerationStream(snapshot, sessionID, std::nullopt);
    }
};

}  // namespace ploven
