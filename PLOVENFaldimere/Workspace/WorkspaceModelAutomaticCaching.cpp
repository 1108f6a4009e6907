// Automatic Model Caching: the preference is stored at once, then every runtime is brought in line in
// one background update that holds the fallback selection's flag, so that neither runs beside the other.

#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

// Changes the automatic caching setting and brings loaded models and the fallback into line with
// it. The setter refuses while a selection update runs, stores the new value, raises two flags and
// starts the coroutine below, which configures the loaded models, then restores the fallback when
// enabling, or releases idle workers and the fallback when disabling. Its last steps clear the
// task handle and both flags. The busy test comes before the equality test, so even an unchanged
// value gets the busy message during an update.
void WorkspaceModel::setAutomaticModelCaching(bool enabled) {
    if (fallback_->isUpdatingSelection()) {
        setErrorMessage(std::string(automaticModelCachingBusyMessage));
        return;
    }
    if (enabled == localModels_->automaticModelCaching()) return;
    localModels_->setAutomaticModelCaching(enabled);
    // Both flags go up before the task starts, because it may run to its end inside start; raised
    // afterwards, they would stay set with nothing left to clear them.
    fallback_->setIsUpdatingAutomaticModelCaching(true);
    fallback_->setIsUpdatingSelection(true);
    QPointer<WorkspaceModel> model(this);
    AsyncTask task = AsyncTask::start([model, enabled]() -> QCoro::Task<void> {
        if (!model) co_return;
        auto updating = model->updateAutomaticModelCaching(enabled);
        co_await updating;
    });
    // An update that needed no suspension has already ended and cleared its handle.
    if (fallback_->isUpdatingAutomaticModelCaching()) fallback_->holdUpdateTask(task);
}

QCoro::Task<void> WorkspaceModel::updateAutomaticModelCaching(bool enabled) {
    QPointer<WorkspaceModel> model(this);
    try {
        // The sessions holding a model when the update began; later loads apply the new value themselves.
        const auto loadedBySession = workers().loadedModelIDs;
        // Collects failures across sessions, so one failing runtime does not stop the others and a
        // single message follows the loop.
        bool incomplete = false;
        for (const auto& [sessionID, modelIDs] : loadedBySession) {
            if (modelIDs.empty()) continue;
            const std::string& modelID = *modelIDs.begin();
            // The local copy keeps the iterator found below valid across the suspension.
            const auto installed = localModels_->installedModels();
            const auto curated = std::find_if(installed.begin(), installed.end(),
                                              [&](const CuratedModel& candidate) { return candidate.id == modelID; });
            // A model that is not installed or has no revision is passed over without counting as
            // a failure, unlike a missing client.
            if (curated == installed.end() || !curated->revision) continue;
            const auto client = runtimeClientForModelMaintenance(sessionID, modelID);
            if (!client) {
                incomplete = true;
                continue;
            }
            try {
                auto configuring = client->configureModelRetention(curated->id, *curated->revision, enabled);
                const RuntimeEvent answer = co_await configuring;
                if (answer.kind != RuntimeEventKind::modelRetentionConfigured) incomplete = true;
            } catch (const TaskCancelled&) {
                // Cancellation skips the remaining sessions and the steps after them, going
                // straight to the outer handler.
                throw;
            } catch (const std::exception& error) {
                if (model) logger_->error("A model's retention was not configured: {}", error.what());
                incomplete = true;
            }
            // The workspace may have been destroyed during the wait, so no member may be touched
            // before this check.
            if (!model) co_return;
        }
        if (incomplete) setErrorMessage(std::string(automaticModelCachingIncompleteMessage));

        if (enabled) {
            try {
                auto restoring = restoreProtectedFallbackConfiguration();
                co_await restoring;
            } catch (const TaskCancelled&) {
                throw;
            } catch (const std::exception& error) {
                if (!model) co_return;
                logger_->error("The protected fallback was not restored: {}", error.what());
                setErrorMessage(std::string(automaticModelCachingRestoreFailedMessage));
            }
        } else {
            // Idle as the retention pass left them; a session busy now keeps its worker.
            std::vector<UUID> idleSessionIDs;
            // With sessions A idle and B busy, both went through the retention pass, but only A is
            // listed and loses its worker here.
            for (const auto& [sessionID, modelIDs] : loadedBySession) {
                if (!isRequestActive(sessionID)) idleSessionIDs.push_back(sessionID);
            }
            for (const UUID& sessionID : idleSessionIDs) {
                auto releasing = releaseSessionWorker(sessionID, false);
                co_await releasing;
                if (!model) co_return;
            }
            if (sessionRuntimeClientFactory_) {
                const std::optional<std::string> configured = fallback_->configuredModelID();
                // Stays empty when no fallback is configured, so that case takes the same branch
                // as a successful release.
                std::optional<std::string> releaseFailure;
                if (configured) {
                    try {
                        auto releasing = fallback_->releaseConfigured(*configured);
                        co_await releasing;
                    } catch (const TaskCancelled&) {
                        throw;
                    } catch (const std::exception& error) {
                        releaseFailure = error.what();
                    }
                    if (!model) co_return;
                }
                if (releaseFailure) {
                    fallback_->setRuntimeBlocked(true);
                    setRuntimeStatus(RuntimeStatus::unavailable);
                    setErrorMessage(std::string(automaticModelCachingReleaseFailedPrefix) + *releaseFailure);
                } else {
                    fallback_->setStatus({ProtectedFallbackStatus::NotConfigured{}});
                    refreshRequestRuntimeStatus();
                }
            }
        }
    } catch (const TaskCancelled&) {
        // A cancelled update still gives the flags back below.
    }
    if (!model) co_return;
    // The handle is dropped before the flags fall; once the selection flag is down, the setter
    // accepts another change.
    fallback_->holdUpdateTask(std::nullopt);
    fallback_->setIsUpdatingSelection(false);
    fallback_->setIsUpdatingAutomaticModelCaching(false);
}

}  // namespace ploven
