// Disabling, enabling and removing installed models, and restoring the saved model choices. Every
// runtime that holds a model lets it go before the library disables or removes it.

#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/BackupService/PLOVENBackupError.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QCoro/QCoroSignal>
#include <QPointer>

#include <algorithm>

namespace ploven {

namespace {

// Withdraws an installed model from use, turns it back on, and puts saved model choices back in
// place. Disabling and deleting share one path: it refuses while requests are active or the
// library protects the model, marks the runtime as loading, then frees the model in a background
// task before changing the library. Enabling goes straight to the library. A restore applies the
// two selections first and the disabled list last, waiting in between for the fallback update to
// end. The coroutines hold a QPointer to the workspace and test it after waiting, because the
// object can be destroyed while they are suspended.
constexpr std::string_view disableWhileActiveMessage = "Stop active and pending Local responses before disabling this model.";
constexpr std::string_view removeWhileActiveMessage = "Stop the active Local response before deleting this model.";
constexpr std::string_view disableFailedPrefix = "PLOVEN could not disable this Local model: ";
constexpr std::string_view removeFailedPrefix = "PLOVEN could not delete this managed Local model: ";
constexpr std::string_view restoreWhileBusyMessage = "Finish the current Local operation before restoring model settings.";
constexpr std::string_view defaultNotRestoredMessage = "The saved Default could not be restored.";
constexpr std::string_view fallbackNotRestoredMessage = "The saved Fallback could not be restored.";

// No identifier, an identifier that is not installed and a model without a revision all give
// nullopt. With requiresRuntimeProfile, as used for the Fallback, a model without a runtime
// profile is passed over too.
std::optional<CuratedModel> installedModelWithRevision(const LocalModelLibrary& library, const std::optional<std::string>& id,
                                                       bool requiresRuntimeProfile) {
    if (!id) return std::nullopt;
    for (const auto& model : library.installedModels()) {
        if (model.id == *id && model.revision && (!requiresRuntimeProfile || model.runtimeProfile)) return model;
    }
    return std::nullopt;
}

}  // namespace

// Normal completion means every recorded holder has let the model go. A refused release or an
// unexpected answer leaves by exception, so the caller does not go on to change the library. The
// model is taken by value because it is still read after the waits.
QCoro::Task<void> WorkspaceModel::releaseManagedModelForAvailabilityChange(CuratedModel model) {
    QPointer<WorkspaceModel> workspace(this);
    // The holders are collected before the first wait: the worker map may change while a release
    // is pending, which would invalidate an iterator into it.
    std::vector<UUID> holders;
    for (const auto& [sessionID, modelIDs] : workers().loadedModelIDs) {
        if (modelIDs.contains(model.id)) holders.push_back(sessionID);
    }
    for (const auto& sessionID : holders) {
        residency_->refuseReleaseDuringNemotronDeactivation(sessionID);
        auto releasing = releaseSessionWorker(sessionID, false);
        const bool released = co_await releasing;
        if (!workspace) throw TaskCancelled();
        if (!released) throw SessionWorkerLifecycleError();
    }
    // What remains is the shared runtime, which is asked only if it has the model loaded itself.
    // Its unload call takes an exact revision.
    if (!loadedModelIDs_.contains(model.id)) co_return;
    if (!model.revision) throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
    auto unloading = runtimeClient_->unload(model.id, *model.revision);
    const RuntimeEvent answer = co_await unloading;
    if (!workspace) throw TaskCancelled();
    if (answer.kind != RuntimeEventKind::unloaded) throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
    // The set is copied after the wait, not before it, so models loaded or unloaded in the
    // meantime are not lost when it is written back.
    auto loaded = loadedModelIDs_;
    loaded.erase(model.id);
    setLoadedModelIDs(std::move(loaded));
    // The single current identifier moves only if it named the unloaded model: with "a" and "b"
    // loaded and "a" unloaded it becomes "b", and with only "a" loaded it becomes empty.
    if (loadedModelID_ == model.id) {
        // The set is ordered: its first identifier is the smallest.
        setLoadedModelID(loadedModelIDs_.empty() ? std::nullopt : std::optional<std::string>(*loadedModelIDs_.begin()));
    }
}

// A session worker that is still loading keeps the status at `loading`. Otherwise it passes
// through `available`, from which the recomputation can move it on to match the requests and
// loaded models.
void WorkspaceModel::settleRuntimeStatusAfterModelChange() {
    // The change's own `loading` ends here; the recomputation leaves `loading` alone.
    if (runtimeStatus_ == RuntimeStatus::loading && workers().loading.empty())
        setRuntimeStatus(RuntimeStatus::available);
    refreshRequestRuntimeStatus();
}

void WorkspaceModel::setManagedLocalModelEnabled(bool enabled, const CuratedModel& model) {
    if (!enabled) {
        withdrawManagedModel(model, false);
        return;
    }
    try {
        localModels_->setModelEnabled(true, model);
    } catch (const std::exception& error) {
        setErrorMessage(error.what());
    }
}

void WorkspaceModel::removeManagedLocalModel(const CuratedModel& model) { withdrawManagedModel(model, true); }

// Both refusals come before the status changes, so a refused call leaves it untouched. Past them
// the method returns at once, and the outcome shows only in the status and the error message.
void WorkspaceModel::withdrawManagedModel(const CuratedModel& model, bool removing) {
    if (hasActiveRequests()) {
        setErrorMessage(std::string(removing ? removeWhileActiveMessage : disableWhileActiveMessage));
        return;
    }
    if (const auto protection = localModels_->managementProtection(model)) {
        setErrorMessage(LocalModelLibrary::LibraryError::protectedModel(*protection).what());
        return;
    }
    setRuntimeStatus(RuntimeStatus::loading);
    QPointer<WorkspaceModel> workspace(this);
    AsyncTask::start([workspace, model, removing]() -> QCoro::Task<void> {
        std::optional<std::string> failure;
        try {
            auto releasing = workspace->releaseManagedModelForAvailabilityChange(model);
            co_await releasing;
            if (!workspace) co_return;
            if (removing) {
                // The bytes freed are not shown here.
                auto deleting = workspace->localModels_->removeManaged(model, true);
                co_await deleting;
            } else {
                workspace->localModels_->setModelEnabled(false, model);
            }
        } catch (const TaskCancelled&) {
            // Cancellation is passed on ahead of the general handler so that it is not shown to
            // the user as a failed change.
            throw;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!workspace) co_return;
        if (removing && !failure) {
            workspace->setRuntimeStatus(RuntimeStatus::available);
            co_return;
        }
        // The status is settled before the error is set. Disabling comes here on success and on
        // failure, deleting only on failure.
        workspace->settleRuntimeStatusAfterModelChange();
        if (failure) workspace->setErrorMessage(std::string(removing ? removeFailedPrefix : disableFailedPrefix) + *failure);
    });
}

// A refusal at the start changes nothing. A later exception does not undo earlier steps: if the
// Fallback fails, the Default already selected stays.
QCoro::Task<ModelSelectionRestoration> WorkspaceModel::restoreModelSelections(std::optional<std::string> preferredModelID,
                                                                              std::optional<std::string> fallbackModelID,
                                                                              std::set<std::string> disabledModelIDs) {
    if (!canChangeFallbackSelection()) throw PLOVENBackupError::invalidManifest(restoreWhileBusyMessage);
    const auto savedDefault = installedModelWithRevision(*localModels_, preferredModelID, false);
    const auto savedFallback = installedModelWithRevision(*localModels_, fallbackModelID, true);
    if (savedDefault) localModels_->setModelEnabled(true, *savedDefault);
    if (savedFallback) localModels_->setModelEnabled(true, *savedFallback);

    // Without a usable saved Default the current one is cleared, and its stored key is removed
    // where selections persist. The library's error message is cleared as well, because this case
    // is reported through the returned flags.
    if (!savedDefault) {
        localModels_->setPreferredSessionModelID(std::nullopt);
        if (localModels_->usesPersistentSelection() && localModels_->defaults()) {
            localModels_->defaults()->remove(LocalModelLibrary::preferredSessionModelIDKey);
        }
        localModels_->completePreferredSessionModelMigration();
        localModels_->setErrorMessage(std::nullopt);
    } else if (!localModels_->selectPreferredSessionModel(*savedDefault)) {
        throw PLOVENBackupError::invalidManifest(localModels_->errorMessage().value_or(std::string(defaultNotRestoredMessage)));
    }

    if (!selectFallbackModel(savedFallback)) {
        throw PLOVENBackupError::invalidManifest(errorMessage_.value_or(std::string(fallbackNotRestoredMessage)));
    }
    QPointer<WorkspaceModel> workspace(this);
    // The condition is tested again after each signal, since a change notice alone does not prove
    // that the update has ended.
    while (workspace && fallback_->isUpdatingSelection()) {
        co_await qCoro(this, &WorkspaceModel::isUpdatingFallbackSelectionChanged);
        throwIfCancelled();
    }
    if (!workspace) co_return ModelSelectionRestoration{};

    const auto unknownDisabled = localModels_->restoreDisabledModelIDs(disabledModelIDs);
    // A flag is set only for a choice that was saved but could not be matched: an absent
    // preferredModelID gives false, one that is not installed gives true.
    co_return ModelSelectionRestoration{preferredModelID.has_value() && !savedDefault,
                                        fallbackModelID.has_value() && !savedFallback, !unknownDisabled.empty(),
                                        runtimeStatus_ == RuntimeStatus::unavailable};
}

}  // namespace ploven
