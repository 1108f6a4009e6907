// The workspace model's preparation of a session's model: the checks that start at most one load
// per session, and the load itself with memory admission (releasing idle cached workers when the
// budget is short), the worker's memory configuration, the load, the retention preference and the
// commit of the reservation, each outcome recorded for the session's request preparation.

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Runtime/IdleCachedWorkerEviction.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerMemoryAdmissionError.hpp"
#include "PLOVENFaldimere/Workspace/SessionWorkerLoadError.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceIdleCachedWorkers.hpp"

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
        isModelLoaded(model.id, sessionID) || loadingSessionIDs_.contains(sessionID) ||
        resettingSessionWorkerIDs_.contains(sessionID)) {
        return;
    }
    loadingSessionIDs_.insert(sessionID);
    modelLoadErrorsBySession_.erase(sessionID);
    runtimeStatusesBySession_[sessionID] = RuntimeStatus::loading;
    setRuntimeStatus(RuntimeStatus::loading);
    emit requestStateChanged();
    QPointer<WorkspaceModel> workspace(this);
    AsyncTask::start([workspace, model, sessionID]() -> QCoro::Task<void> {
        if (!workspace) co_return;
        auto loading = workspace->loadSessionModel(model, sessionID);
        co_await loading;
    });
}

QCoro::Task<void> WorkspaceModel::admitSessionModelLoad(CuratedModel model, UUID sessionID) {
    QPointer<WorkspaceModel> workspace(this);
    auto exclusive = enforceExclusiveSessionWorker(sessionID, model.id);
    co_await exclusive;
    if (!workspace) throw TaskCancelled();
    if (!sessionWorkerMemorySupervisor_) co_return;
    WorkspaceIdleCachedWorkers idleWorkers(*this);
    auto reserving = IdleCachedWorkerEviction::reserveLoad(*sessionWorkerMemorySupervisor_, idleWorkers,
                                                          localModels_->automaticModelCaching(), sessionID, model.id,
                                                          *model.revision);
    const LocalMemoryAdmissionRecord record = co_await reserving;
    if (!workspace) throw TaskCancelled();
    if (record.decision() != LocalMemoryAdmissionDecision::admit) throw SessionWorkerMemoryAdmissionError(record);
}

QCoro::Task<void> WorkspaceModel::loadAdmittedSessionModel(CuratedModel model, UUID sessionID,
                                                           std::shared_ptr<RuntimeServing> client) {
    QPointer<WorkspaceModel> workspace(this);
    const std::string revision = *model.revision;
    if (PLOVENQwen4Policy::matches(model.id, revision)) {
        auto headroom = configureQwen4ExternalHeadroom(sessionID, client);
        co_await headroom;
        if (!workspace) throw TaskCancelled();
    }
    auto loading = client->load(model.id, revision);
    const RuntimeEvent answer = co_await loading;
    if (!workspace) throw TaskCancelled();
    if (answer.kind != RuntimeEventKind::ready) throw SessionWorkerLoadError(answer.message);
    auto retaining = applyRetentionPreference(model, client);
    co_await retaining;
    if (!workspace) throw TaskCancelled();
    if (sessionWorkerMemorySupervisor_ && !sessionWorkerMemorySupervisor_->commitLoad(sessionID, model.id)) {
        try {
            auto unloading = client->unload(model.id, revision);
            co_await unloading;
        } catch (const std::exception&) {
            // The caller's failure handling ends the worker anyway.
            logIgnoredFailure(*applicationLogger(workspaceLogCategory), "Unloading a model whose load was not committed");
        }
        if (!workspace) throw TaskCancelled();
        sessionWorkerMemorySupervisor_->release(sessionID);
        throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
    }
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
        auto loading = loadAdmittedSessionModel(model, sessionID, client);
        co_await loading;
    } catch (const TaskCancelled&) {
        // The workspace went away under a release.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!workspace) co_return;
    if (!failure) {
        loadingSessionIDs_.erase(sessionID);
        modelLoadErrorsBySession_.erase(sessionID);
        markSessionModelReady(model.id, sessionID);
        co_return;
    }

    loadingSessionIDs_.erase(sessionID);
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
    runtimeStatusesBySession_[sessionID] = RuntimeStatus::available;
    // The shared status said `loading` for this load; once no load runs it must not stay so.
    if (runtimeStatus_ == RuntimeStatus::loading && loadingSessionIDs_.empty()) setRuntimeStatus(RuntimeStatus::available);
    refreshRequestRuntimeStatus();
    // A refused admission with a fallback in reach is offered to it by the request's preparation.
    if (loadFailure.isModelEnvelopeAdmissionFailure && localModels_->resolvedFallbackInstalledModel(model.id, {})) co_return;
    setErrorMessage(std::string(modelLoadFailedMessagePrefix) + loadFailure.reason);
}

}  // namespace ploven
