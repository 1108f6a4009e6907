// The workspace model's preparation of a session's model: the checks that start at most one load
// per session, and the load itself through the residency's admission and load after the worker's
// memory configuration, each outcome recorded for the session's request preparation.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerMemoryAdmissionError.hpp"

#include <QPointer>

#include <exception>

namespace ploven {

void WorkspaceModel::prepare(const CuratedModel& model, const UUID& sessionID) {
    if (!featureEnabled(FeatureID::providerLocalMLX, {"mlx"})) {
        setLoadedModelIDs({});
        setLoadedModelID(std::nullopt);
        setRuntimeStatus(RuntimeStatus::unavailable);
        setConfigurationError(featureRefusal(localInferenceUnavailableMessage));
        return;
    }
    // Safe to call again and again: a load never starts next to another session's request, twice
    // for one session, or on a worker being released.
    if (runtimeStatus(sessionID) == RuntimeStatus::checking || hasActiveRequest(sessionID) || !model.revision ||
        isModelLoaded(model.id, sessionID) || workers().loading.contains(sessionID) ||
        workers().resetting.contains(sessionID)) {
        return;
    }
    workers().loading.insert(sessionID);
    modelLoadErrorsBySession_.erase(sessionID);
    workers().statuses[sessionID] = RuntimeStatus::loading;
    setRuntimeStatus(RuntimeStatus::loading);
    emit requestStateChanged();
    QPointer<WorkspaceModel> workspace(this);
    AsyncTask::start([workspace, model, sessionID]() -> QCoro::Task<void> {
        if (!workspace) co_return;
        auto loading = workspace->loadSessionModel(model, sessionID);
        co_await loading;
    });
}

QCoro::Task<void> WorkspaceModel::loadSessionModel(CuratedModel model, UUID sessionID) {
    QPointer<WorkspaceModel> workspace(this);
    std::exception_ptr failure;
    try {
        auto admitting = admitSessionModelLoad(model, sessionID);
        co_await admitting;
        if (!workspace) co_return;
        // After the exclusivity release, which may have dropped the session's old client.
        const std::shared_ptr<RuntimeServing> client = runtimeClient(sessionID);
        auto configuring = applySessionWorkerMemoryConfiguration(persistedLocalMemoryBudgetGiB(), client);
        co_await configuring;
        if (!workspace) co_return;
        auto loading = residency_->loadAdmitted(model, sessionID, client);
        co_await loading;
    } catch (const TaskCancelled&) {
        // The workspace went away under a release.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!workspace) co_return;
    if (!failure) {
        workers().loading.erase(sessionID);
        modelLoadErrorsBySession_.erase(sessionID);
        markSessionModelReady(model.id, sessionID);
        co_return;
    }

    workers().loading.erase(sessionID);
    // No half-configured worker stays behind; its reservations go once its exit is confirmed.
    auto releasing = releaseSessionWorker(sessionID, false);
    co_await releasing;
    if (!workspace) co_return;
    PendingModelLoadFailure loadFailure{RuntimeErrorCode::modelLoadFailed, {}, false};
    try {
        std::rethrow_exception(failure);
    } catch (const SessionWorkerMemoryAdmissionError& error) {
        logger_->error("Session model memory admission rejected; session={} model={} reason={}", sessionID.uuidString(),
                       error.record().modelID(), enumText(error.record().reasonCode()));
        loadFailure = {RuntimeErrorCode::insufficientMemory, error.what(), true};
    } catch (const std::exception& error) {
        loadFailure.reason = error.what();
    }
    modelLoadErrorsBySession_[sessionID] = loadFailure;
    workers().statuses[sessionID] = RuntimeStatus::available;
    // The shared status said `loading` for this load; once no load runs it must not stay so.
    if (runtimeStatus_ == RuntimeStatus::loading && workers().loading.empty())
        setRuntimeStatus(RuntimeStatus::available);
    refreshRequestRuntimeStatus();
    // A refused admission with a fallback in reach is offered to it by the request's preparation.
    if (loadFailure.isModelEnvelopeAdmissionFailure && localModels_->resolvedFallbackInstalledModel(model.id, {})) co_return;
    setErrorMessage(std::string(modelLoadFailedMessagePrefix) + loadFailure.reason);
}

}  // namespace ploven
