// The protected fallback model: kept loaded and pinned in the shared service process, its memory
// reserved in the worker supervisor and announced to every session worker as external headroom;
// released by ending that process. The user's choice belongs to the model library.

#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/Workspace/LocalRuntimeUpdateError.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

namespace {

constexpr std::string_view selectionBusyMessage = "Finish the current Local operation before changing the Fallback model.";
constexpr std::string_view otherModelsLoadedMessage =
    "Unload the other Local models before changing the protected Fallback. Your selection was preserved.";
constexpr std::string_view unavailableFallbackMessage = "This model is not available as a Fallback.";
// Ends with a space because updateFallbackSelection appends the description of the failure to it.
constexpr std::string_view selectionUpdateFailedPrefix =
    "Your Fallback choice was saved, but PLOVEN could not safely update the Local runtime. Retry the choice or "
    "restart PLOVEN before sending another request. ";

// The model the shared service holds for the fallback (configured or failed), none otherwise.
std::optional<std::string> configuredFallbackModelID(const ProtectedFallbackStatus& status) {
    // get_if answers null for the other alternatives, so NotConfigured and Configuring both fall
    // through to none. Unavailable counts as configured because the model may still be held and
    // has to be released before another takes its place.
    if (const auto* protectedModel = std::get_if<ProtectedFallbackStatus::Protected>(&status.value)) {
        return protectedModel->modelID;
    }
    if (const auto* unavailable = std::get_if<ProtectedFallbackStatus::Unavailable>(&status.value)) {
        return unavailable->modelID;
    }
    return std::nullopt;
}

// The exception can only be read by throwing it again. The pointer must not be null, since
// rethrowing a null exception_ptr is undefined; the callers pass one they have just caught.
std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

}  // namespace

void WorkspaceModel::setProtectedFallbackStatus(ProtectedFallbackStatus status) {
    assignIfChanged(protectedFallbackStatus_, std::move(status), [this] { emit protectedFallbackStatusChanged(); });
}

void WorkspaceModel::setIsUpdatingFallbackSelection(bool updating) {
    assignIfChanged(isUpdatingFallbackSelection_, updating, [this] { emit isUpdatingFallbackSelectionChanged(); });
}

void WorkspaceModel::setFallbackSelectionMessage(std::optional<std::string> message) {
    assignIfChanged(fallbackSelectionMessage_, std::move(message), [this] { emit fallbackSelectionMessageChanged(); });
}

// With automatic model caching off there is no desired fallback, even if the library still has one
// selected.
std::optional<CuratedModel> WorkspaceModel::desiredProtectedFallback() const {
    if (!localModels_->automaticModelCaching()) return std::nullopt;
    auto model = localModels_->protectedFallbackInstalledModel();
    // Only a pinned revision can be configured.
    if (model && !model->revision) return std::nullopt;
    return model;
}

// Brings the runtime in line with the desired fallback: release a different one, then either clear
// the configuration or reserve, configure, load and pin the model. It throws on failure and throws
// TaskCancelled when the workspace is gone.
QCoro::Task<void> WorkspaceModel::restoreProtectedFallbackConfiguration() {
    QPointer<WorkspaceModel> workspace(this);
    const bool workerLayout = sessionRuntimeClientFactory_.has_value();
    const auto configured = configuredFallbackModelID(protectedFallbackStatus_);
    auto desired = desiredProtectedFallback();
    // With "a" configured and "b" or nothing desired, "a" is released first. With "a" still
    // desired nothing is released, and the same model is configured and loaded again.
    if (configured && (!desired || desired->id != *configured)) {
        auto releasing = releaseConfiguredProtectedFallback(*configured);
        co_await releasing;
        if (!workspace) throw TaskCancelled();
    }

    // Asked again because the release may have suspended, and the user's choice or the caching
    // setting can change in that time.
    desired = desiredProtectedFallback();
    if (!desired) {
        // With session workers, the reservation is withdrawn and the workers are told. Without
        // them, the one service is asked to drop its fallback and must confirm with the text
        // "none"; another answer is an error.
        if (workerLayout) {
            if (sessionWorkerMemorySupervisor_) sessionWorkerMemorySupervisor_->configureProtectedFallback(std::nullopt, std::nullopt);
            auto synchronizing = synchronizeSessionWorkerExternalMemoryHeadroom();
            co_await synchronizing;
        } else {
            auto clearing = runtimeClient_->configureFallback(std::nullopt, std::nullopt);
            const RuntimeEvent answer = co_await clearing;
            if (answer.kind != RuntimeEventKind::fallbackConfigured || answer.text != "none") {
                throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
            }
        }
        if (!workspace) throw TaskCancelled();
        setProtectedFallbackStatus({ProtectedFallbackStatus::NotConfigured{}});
        co_return;
    }

    // A copy, so that every step below speaks of one model and revision even if the library
    // changes during a wait.
    const CuratedModel model = *desired;
    const std::string revision = *model.revision;
    // While this status stands, canChangeFallbackSelection refuses a new choice.
    setProtectedFallbackStatus({ProtectedFallbackStatus::Configuring{}});
    std::exception_ptr failure;
    try {
        // Memory is reserved in the supervisor before the service is asked to load. A refused
        // reservation fails here, before the service has been contacted.
        if (workerLayout &&
            (!sessionWorkerMemorySupervisor_ || !sessionWorkerMemorySupervisor_->configureProtectedFallback(model.id, revision))) {
            throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
        }
        auto configuring = runtimeClient_->configureFallback(model.id, revision);
        const RuntimeEvent configuredAnswer = co_await configuring;
        if (!workspace) throw TaskCancelled();
        // The answer must name the requested model as well as have the right kind, so a reply
        // about another model is not taken as success.
        if (configuredAnswer.kind != RuntimeEventKind::fallbackConfigured || configuredAnswer.text != model.id) {
            throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
        }
        auto loading = runtimeClient_->load(model.id, revision);
        const RuntimeEvent loadedAnswer = co_await loading;
        if (!workspace) throw TaskCancelled();
        if (loadedAnswer.kind != RuntimeEventKind::ready) throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
        auto retaining = applyRetentionPreference(model, runtimeClient_);
        co_await retaining;
        if (!workspace) throw TaskCancelled();
        // The workers are told last, once the model is loaded and its retention has been applied.
        auto synchronizing = synchronizeSessionWorkerExternalMemoryHeadroom();
        co_await synchronizing;
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        // The failure is kept for later because C++ does not allow co_await inside a catch
        // handler, and the clean-up has to wait for the process to end.
        failure = std::current_exception();
    }
    if (!workspace) throw TaskCancelled();
    if (failure) {
        // Every path through this call ends in an exception, so the caller of the restore learns
        // of the failure and the Protected status below is not reached.
        auto failing = failProtectedFallbackConfiguration(model.id, failure);
        co_await failing;
        co_return;
    }

    setProtectedFallbackStatus({ProtectedFallbackStatus::Protected{model.id}});
    auto loaded = loadedModelIDs_;
    loaded.insert(model.id);
    setLoadedModelIDs(std::move(loaded));
    const auto selected = selectedInstalledModel(selectedSessionID_);
    // The current model changes only when the selected session uses the fallback; otherwise the
    // model is just added to the loaded set.
    if (selected && selected->id == model.id) setLoadedModelID(model.id);
}

// Cleans up after a failed configuration and always throws: the original failure if the service
// could be ended, or another error saying why it could not.
QCoro::Task<void> WorkspaceModel::failProtectedFallbackConfiguration(std::string modelID, std::exception_ptr failure) {
    QPointer<WorkspaceModel> workspace(this);
    const bool workerLayout = sessionRuntimeClientFactory_.has_value();
    if (!workerLayout) {
        const bool othersLoaded =
            std::any_of(loadedModelIDs_.begin(), loadedModelIDs_.end(), [&](const std::string& id) { return id != modelID; });
        if (othersLoaded || !requests().activeSessionIDs().empty()) {
            // The one service also serves other models or requests, so it is left running: nothing
            // failed to exit, and the status says so.
            setProtectedFallbackStatus(
                {ProtectedFallbackStatus::Unavailable{modelID, std::string(LocalRuntimeUpdateError::fallbackRuntimeInUseMessage)}});
            // The flag makes a later updateFallbackSelection release the model even when the same
            // one is chosen again, so a retry starts from a fresh process.
            fallbackSelectionRuntimeBlocked_ = true;
            throw LocalRuntimeUpdateError(LocalRuntimeUpdateError::Code::fallbackRuntimeInUse);
        }
    }
    auto terminating = runtimeClient_->terminateWorkerAndWait();
    const bool ended = co_await terminating;
    if (!workspace) throw TaskCancelled();
    if (!ended) {
        // Without a confirmed end the process may still hold the model's memory, so the
        // supervisor's reservation is deliberately not withdrawn on this path.
        setProtectedFallbackStatus({ProtectedFallbackStatus::Unavailable{
            modelID, std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage)}});
        fallbackSelectionRuntimeBlocked_ = true;
        throw SessionWorkerLifecycleError();
    }
    if (workerLayout) {
        if (sessionWorkerMemorySupervisor_) sessionWorkerMemorySupervisor_->configureProtectedFallback(std::nullopt, std::nullopt);
        try {
            auto synchronizing = synchronizeSessionWorkerExternalMemoryHeadroom();
            co_await synchronizing;
        } catch (const TaskCancelled&) {
            throw;
        } catch (const std::exception& error) {
            if (!workspace) throw TaskCancelled();
            // Only logged, so that the error which made the fallback fail is the one that gets
            // reported.
            logger_->error("The session workers' headroom was not updated after a failed fallback: {}", error.what());
        }
        if (!workspace) throw TaskCancelled();
    }
    // The model id stays in the status, so configuredFallbackModelID still finds it and the next
    // change releases it first.
    setProtectedFallbackStatus({ProtectedFallbackStatus::Unavailable{modelID, describe(failure)}});
    std::rethrow_exception(failure);
}

// Ends the shared process and, once that is confirmed, withdraws the reservation and forgets the
// model. An unconfirmed end throws before the reservation or the loaded set is touched.
QCoro::Task<void> WorkspaceModel::releaseConfiguredProtectedFallback(std::string modelID) {
    QPointer<WorkspaceModel> workspace(this);
    auto terminating = runtimeClient_->terminateWorkerAndWait();
    const bool ended = co_await terminating;
    if (!workspace) throw TaskCancelled();
    if (!ended) {
        setProtectedFallbackStatus({ProtectedFallbackStatus::Unavailable{
            modelID, std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage)}});
        throw SessionWorkerLifecycleError();
    }
    if (sessionWorkerMemorySupervisor_) sessionWorkerMemorySupervisor_->configureProtectedFallback(std::nullopt, std::nullopt);
    setProtectedFallbackStatus({ProtectedFallbackStatus::NotConfigured{}});
    // A session's own worker can have the same model loaded. The id then stays in the shared set,
    // since ending the service did not unload that copy.
    const bool heldBySession = std::any_of(loadedModelIDsBySession_.begin(), loadedModelIDsBySession_.end(),
                                           [&](const auto& entry) { return entry.second.contains(modelID); });
    if (!heldBySession) {
        auto loaded = loadedModelIDs_;
        loaded.erase(modelID);
        setLoadedModelIDs(std::move(loaded));
    }
    // With "a" and "b" loaded and "b" current, releasing "b" makes "a" current. With nothing left,
    // the current model becomes none.
    if (loadedModelID_ == modelID && !loadedModelIDs_.contains(modelID)) {
        // The set is ordered: its first identifier is the smallest.
        setLoadedModelID(loadedModelIDs_.empty() ? std::nullopt : std::optional<std::string>(*loadedModelIDs_.begin()));
    }
    auto synchronizing = synchronizeSessionWorkerExternalMemoryHeadroom();
    co_await synchronizing;
}

// True only when nothing is running, loading, resetting or being configured. A change may end the
// shared process, which would cut off such work.
bool WorkspaceModel::canChangeFallbackSelection() const {
    return !isUpdatingFallbackSelection_ && !hasActiveRequests() && loadingSessionIDs_.empty() &&
           resettingSessionWorkerIDs_.empty() && runtimeStatus_ != RuntimeStatus::checking &&
           runtimeStatus_ != RuntimeStatus::loading &&
           !std::holds_alternative<ProtectedFallbackStatus::Configuring>(protectedFallbackStatus_.value);
}

// True means that the choice was stored and an update started, not that the runtime has adopted
// it. A refusal returns false and shows its text both as the general error and beside the
// selection.
bool WorkspaceModel::selectFallbackModel(const std::optional<CuratedModel>& model) {
    const auto refuse = [this](std::string message) {
        setErrorMessage(message);
        setFallbackSelectionMessage(std::move(message));
        return false;
    };
    if (!canChangeFallbackSelection()) return refuse(std::string(selectionBusyMessage));
    // Read before the library's choice changes, so the update still knows which model the runtime
    // holds and can release it.
    const auto configured = configuredFallbackModelID(protectedFallbackStatus_);
    // Without session workers a single service holds all the models, and releasing the fallback
    // ends it. The change is refused while others are loaded, before the stored choice is touched.
    if (!sessionRuntimeClientFactory_ && configured &&
        std::any_of(loadedModelIDs_.begin(), loadedModelIDs_.end(), [&](const std::string& id) { return id != *configured; })) {
        return refuse(std::string(otherModelsLoadedMessage));
    }
    if (!model) {
        localModels_->setProtectedFallbackModelID(std::nullopt);
        // Removes the stored key as well as the value in memory, so the cleared choice does not
        // return from the defaults.
        if (localModels_->defaults()) localModels_->defaults()->remove(LocalModelLibrary::protectedFallbackModelIDKey);
        localModels_->setErrorMessage(std::nullopt);
    } else if (!localModels_->selectFallbackModel(*model)) {
        return refuse(localModels_->errorMessage().value_or(std::string(unavailableFallbackMessage)));
    }

    // Recorded before the update starts. An unavailable runtime that a fallback change did not
    // cause must not be shown as available merely because this change succeeds.
    const bool runtimeUnavailableForAnotherReason =
        runtimeStatus_ == RuntimeStatus::unavailable && !fallbackSelectionRuntimeBlocked_;
    // Set before the task starts, because a task that never suspends runs to its end inside start
    // and clears the flag itself.
    setIsUpdatingFallbackSelection(true);
    setFallbackSelectionMessage(std::nullopt);
    QPointer<WorkspaceModel> workspace(this);
    AsyncTask task = AsyncTask::start([workspace, configured, runtimeUnavailableForAnotherReason]() -> QCoro::Task<void> {
        if (!workspace) co_return;
        auto updating = workspace->updateFallbackSelection(configured, runtimeUnavailableForAnotherReason);
        co_await updating;
    });
    // An update that needed no suspension has already ended and cleared its handle.
    if (isUpdatingFallbackSelection_) fallbackSelectionUpdateTask_ = task;
    return true;
}

QCoro::Task<void> WorkspaceModel::updateFallbackSelection(std::optional<std::string> configuredModelID,
                                                          bool runtimeUnavailableForAnotherReason) {
    QPointer<WorkspaceModel> workspace(this);
    std::exception_ptr failure;
    try {
        const auto desired = desiredProtectedFallback();
        // The blocked flag forces a release even if the desired model is the configured one: after
        // a failed attempt with "a", choosing "a" again ends the process before configuring it.
        if (configuredModelID && (!desired || desired->id != *configuredModelID || fallbackSelectionRuntimeBlocked_)) {
            auto releasing = releaseConfiguredProtectedFallback(*configuredModelID);
            co_await releasing;
            if (!workspace) throw TaskCancelled();
        }
        if (!desired) {
            setProtectedFallbackStatus({ProtectedFallbackStatus::NotConfigured{}});
            auto synchronizing = synchronizeSessionWorkerExternalMemoryHeadroom();
            co_await synchronizing;
        } else {
            // The memory budget is applied everywhere, then to the shared client, before the
            // fallback is loaded, so the model is loaded under the current limit.
            auto applyingEverywhere = applyRuntimeMemoryBudget(persistedLocalMemoryBudgetGiB());
            co_await applyingEverywhere;
            if (!workspace) throw TaskCancelled();
            auto applyingShared = applyRuntimeMemoryBudget(persistedLocalMemoryBudgetGiB(), runtimeClient_);
            co_await applyingShared;
            if (!workspace) throw TaskCancelled();
            auto restoring = restoreProtectedFallbackConfiguration();
            co_await restoring;
        }
    } catch (...) {
        // A cancelled update is a failed one: the runtime is in an unknown state either way.
        failure = std::current_exception();
    }
    if (!workspace) co_return;

    if (failure) {
        // Marks the unavailable status set below as caused by a fallback change, which lets a
        // later successful retry lift it.
        fallbackSelectionRuntimeBlocked_ = true;
        setRuntimeStatus(RuntimeStatus::unavailable);
        const std::string message = std::string(selectionUpdateFailedPrefix) + describe(failure);
        setErrorMessage(message);
        setFallbackSelectionMessage(message);
    } else {
        fallbackSelectionRuntimeBlocked_ = false;
        if (!runtimeUnavailableForAnotherReason) {
            // Ready if at least one model is loaded, otherwise merely available.
            setRuntimeStatus(loadedModelIDs_.empty() ? RuntimeStatus::available : RuntimeStatus::ready);
        }
        // The fallback is already in place, so a failed refresh of the memory figures is logged
        // and does not turn the change into a failure.
        try {
            auto refreshing = refreshLocalMemoryStatus();
            co_await refreshing;
        } catch (const std::exception& error) {
            if (workspace) logger_->error("The memory status was not refreshed after a fallback change: {}", error.what());
        }
        if (!workspace) co_return;
        setErrorMessage(std::nullopt);
        setFallbackSelectionMessage(std::nullopt);
    }
    // The handle goes first: whoever waits for the flag to drop finds no task left.
    fallbackSelectionUpdateTask_.reset();
    setIsUpdatingFallbackSelection(false);
}

void WorkspaceModel::designateProtectedFallback(const CuratedModel& model) {
    // A candidate needs both the protected fallback role and a runtime profile that protects it; a
    // model without a profile does not qualify.
    const bool fit = model.role == CuratedModel::Role::protectedFallback && model.runtimeProfile &&
                     model.runtimeProfile->protectsFallback;
    if (fit && localModels_->hasAcceptedAcknowledgement(model)) {
        // It reports its own refusals.
        selectFallbackModel(model);
        return;
    }
    using Code = LocalModelLibrary::LibraryError::Code;
    // An unfit model is reported as such even if its acknowledgement is missing too; the missing
    // acknowledgement is named only for a fitting one.
    setErrorMessage(LocalModelLibrary::LibraryError(fit ? Code::acknowledgementMissing : Code::invalidFallbackCandidate).what());
}

}  // namespace ploven
