#pragma once

// The stream steps and worker tables of a workspace model, opened for the tests of the request state
// and the generation stream: the stages that reach them in the application (sending, preparation,
// generation start) are set up here directly. The request tables are the model's public requests().

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <optional>
#include <string>

namespace ploven {

struct WorkspaceRequestStateTesting {
    WorkspaceModel& model;

    auto& resettingWorkers() { return model.resettingSessionWorkerIDs_; }
    auto& workerStatuses() { return model.runtimeStatusesBySession_; }
    auto& loadedModelsBySession() { return model.loadedModelIDsBySession_; }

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
        model.requests().generationIDs[sessionID] = snapshot.requestID;
    }
    void startGenerationStream(const UUID& sessionID, const PLOVENRequestSnapshot& snapshot) {
        model.startGenerationStream(snapshot, sessionID, std::nullopt);
    }
};

}  // namespace ploven
