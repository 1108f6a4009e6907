#include "PLOVENFaldimere/Workspace/WorkspaceFallback.hpp"

#include "PLOVENFaldimere/Foundation/ExceptionText.hpp"
#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/Workspace/LocalRuntimeUpdateError.hpp"

#include <QPointer>

#include <algorithm>

namespace ploven {

namespace {

constexpr std::string_view selectionBusyMessage =
    "Finish the current Local operation before changing the Fallback model.";
constexpr std::string_view otherModelsLoadedMessage =
    "Unload the other Local models before changing the protected Fallback. Your selection was preserved.";
constexpr std::string_view unavailableFallbackMessage = "This model is not available as a Fallback.";
constexpr std::string_view selectionUpdateFailedPrefix =
    "Your Fallback choice was saved, but PLOVEN could not safely update the Local runtime. Retry the choice or "
    "restart PLOVEN before sending another request. ";

}  // namespace

WorkspaceFallback::WorkspaceFallback(Host& host, std::shared_ptr<spdlog::logger> logger)
    : host_(host), logger_(std::move(logger)) {}

void WorkspaceFallback::setStatus(ProtectedFallbackStatus status) {
    assignIfChanged(status_, std::move(status), [this] { emit statusChanged(); });
}

void WorkspaceFallback::setIsUpdatingSelection(bool updating) {
    assignIfChanged(isUpdatingSelection_, updating, [this] { emit isUpdatingSelectionChanged(); });
}

void WorkspaceFallback::setIsUpdatingAutomaticModelCaching(bool updating) {
    assignIfChanged(isUpdatingAutomaticModelCaching_, updating,
                    [this] { emit isUpdatingAutomaticModelCachingChanged(); });
}

void WorkspaceFallback::setSelectionMessage(std::optional<std::string> message) {
    assignIfChanged(selectionMessage_, std::move(message), [this] { emit selectionMessageChanged(); });
}

std::optional<std::string> WorkspaceFallback::configuredModelID() const {
    if (const auto* protectedModel = std::get_if<ProtectedFallbackStatus::Protected>(&status_.value)) {
        return protectedModel->modelID;
    }
    if (const auto* unavailable = std::get_if<ProtectedFallbackStatus::Unavailable>(&status_.value)) {
        return unavailable->modelID;
    }
    return std::nullopt;
}

std::optional<CuratedModel> WorkspaceFallback::desiredModel() const {
    LocalModelLibrary& library = host_.localModels();
    if (!library.automaticModelCaching()) return std::nullopt;
    auto model = library.protectedFallbackInstalledModel();
    // Only a pinned revision can be configured.
    if (model && !model->revision) return std::nullopt;
    return model;
}

QCoro::Task<void> WorkspaceFallback::restoreConfiguration() {
    QPointer<WorkspaceFallback> fallback(this);
    const bool workerLayout = host_.usesSessionWorkers();
    const std::shared_ptr<RuntimeServing> runtimeClient = host_.runtimeClient();
    const auto& supervisor = host_.sessionWorkerMemorySupervisor();
    const auto configured = configuredModelID();
    auto desired = desiredModel();
    if (configured && (!desired || desired->id != *configured)) {
        auto releasing = releaseConfigured(*configured);
        co_await releasing;
        if (!fallback) throw TaskCancelled();
    }

    desired = desiredModel();
    if (!desired) {
        if (workerLayout) {
            if (supervisor) supervisor->configureProtectedFallback(std::nullopt, std::nullopt);
            auto synchronizing = host_.synchronizeSessionWorkerExternalMemoryHeadroom();
            co_await synchronizing;
        } else {
            auto clearing = runtimeClient->configureFallback(std::nullopt, std::nullopt);
            const RuntimeEvent answer = co_await clearing;
            if (answer.kind != RuntimeEventKind::fallbackConfigured || answer.text != "none") {
                throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
            }
        }
        if (!fallback) throw TaskCancelled();
        setStatus({ProtectedFallbackStatus::NotConfigured{}});
        co_return;
    }

    const CuratedModel model = *desired;
    const std::string revision = *model.revision;
    setStatus({ProtectedFallbackStatus::Configuring{}});
    std::exception_ptr failure;
    try {
        if (workerLayout && (!supervisor || !supervisor->configureProtectedFallback(model.id, revision))) {
            throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
        }
        auto configuring = runtimeClient->configureFallback(model.id, revision);
        const RuntimeEvent configuredAnswer = co_await configuring;
        if (!fallback) throw TaskCancelled();
        if (configuredAnswer.kind != RuntimeEventKind::fallbackConfigured || configuredAnswer.text != model.id) {
            throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
        }
        auto loading = runtimeClient->load(model.id, revision);
        const RuntimeEvent loadedAnswer = co_await loading;
        if (!fallback) throw TaskCancelled();
        if (loadedAnswer.kind != RuntimeEventKind::ready)
            throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
        auto retaining = host_.applyRetentionPreference(model, runtimeClient);
        co_await retaining;
        if (!fallback) throw TaskCancelled();
        auto synchronizing = host_.synchronizeSessionWorkerExternalMemoryHeadroom();
        co_await synchronizing;
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!fallback) throw TaskCancelled();
    if (failure) {
        auto failing = failConfiguration(model.id, failure);
        co_await failing;
        co_return;
    }

    setStatus({ProtectedFallbackStatus::Protected{model.id}});
    auto loaded = host_.loadedModelIDs();
    loaded.insert(model.id);
    host_.setLoadedModelIDs(std::move(loaded));
    const auto selected = host_.selectedInstalledModel(host_.selectedSessionID());
    if (selected && selected->id == model.id) host_.setLoadedModelID(model.id);
}

QCoro::Task<void> WorkspaceFallback::failConfiguration(std::string modelID, std::exception_ptr failure) {
    QPointer<WorkspaceFallback> fallback(this);
    const bool workerLayout = host_.usesSessionWorkers();
    if (!workerLayout) {
        const auto& loadedModelIDs = host_.loadedModelIDs();
        const bool othersLoaded = std::any_of(loadedModelIDs.begin(), loadedModelIDs.end(),
                                              [&](const std::string& id) { return id != modelID; });
        if (othersLoaded || host_.hasActiveSessionRequests()) {
            // The one service also serves other models or requests, so it is left running: nothing
            // failed to exit, and the status says so.
            setStatus({ProtectedFallbackStatus::Unavailable{
                modelID, std::string(LocalRuntimeUpdateError::fallbackRuntimeInUseMessage)}});
            isRuntimeBlocked_ = true;
            throw LocalRuntimeUpdateError(LocalRuntimeUpdateError::Code::fallbackRuntimeInUse);
        }
    }
    auto ending = endSharedService(modelID);
    const bool ended = co_await ending;
    if (!ended) {
        isRuntimeBlocked_ = true;
        throw SessionWorkerLifecycleError();
    }
    if (workerLayout) {
        if (const auto& supervisor = host_.sessionWorkerMemorySupervisor()) {
            supervisor->configureProtectedFallback(std::nullopt, std::nullopt);
        }
        try {
            auto synchronizing = host_.synchronizeSessionWorkerExternalMemoryHeadroom();
            co_await synchronizing;
        } catch (const TaskCancelled&) {
            throw;
        } catch (const std::exception& error) {
            if (!fallback) throw TaskCancelled();
            logger_->error("The session workers' headroom was not updated after a failed fallback: {}", error.what());
        }
        if (!fallback) throw TaskCancelled();
    }
    setStatus({ProtectedFallbackStatus::Unavailable{modelID, exceptionText(failure, "An unknown error occurred.")}});
    std::rethrow_exception(failure);
}

QCoro::Task<bool> WorkspaceFallback::endSharedService(std::string modelID) {
    QPointer<WorkspaceFallback> fallback(this);
    auto terminating = host_.runtimeClient()->terminateWorkerAndWait();
    const bool ended = co_await terminating;
    if (!fallback) throw TaskCancelled();
    if (!ended) {
        setStatus({ProtectedFallbackStatus::Unavailable{
            modelID, std::string(SessionWorkerLifecycleError::terminationUnconfirmedMessage)}});
    }
    co_return ended;
}

QCoro::Task<void> WorkspaceFallback::releaseConfigured(std::string modelID) {
    auto ending = endSharedService(modelID);
    const bool ended = co_await ending;
    if (!ended) throw SessionWorkerLifecycleError();
    if (const auto& supervisor = host_.sessionWorkerMemorySupervisor()) {
        supervisor->configureProtectedFallback(std::nullopt, std::nullopt);
    }
    setStatus({ProtectedFallbackStatus::NotConfigured{}});
    const auto& bySession = host_.loadedModelIDsBySession();
    const bool heldBySession = std::any_of(bySession.begin(), bySession.end(),
                                           [&](const auto& entry) { return entry.second.contains(modelID); });
    if (!heldBySession) {
        auto loaded = host_.loadedModelIDs();
        loaded.erase(modelID);
        host_.setLoadedModelIDs(std::move(loaded));
    }
    const auto& loadedModelIDs = host_.loadedModelIDs();
    if (host_.loadedModelID() == modelID && !loadedModelIDs.contains(modelID)) {
        // The set is ordered: its first identifier is the smallest.
        host_.setLoadedModelID(loadedModelIDs.empty() ? std::nullopt
                                                      : std::optional<std::string>(*loadedModelIDs.begin()));
    }
    auto synchronizing = host_.synchronizeSessionWorkerExternalMemoryHeadroom();
    co_await synchronizing;
}

bool WorkspaceFallback::canChangeSelection() const {
    using RuntimeStatus = WorkspaceRuntimeStatus;
    const RuntimeStatus runtimeStatus = host_.runtimeStatus();
    return !isUpdatingSelection_ && !host_.hasActiveRequests() && host_.loadingSessionIDs().empty() &&
           host_.resettingSessionWorkerIDs().empty() && runtimeStatus != RuntimeStatus::checking &&
           runtimeStatus != RuntimeStatus::loading &&
           !std::holds_alternative<ProtectedFallbackStatus::Configuring>(status_.value);
}

bool WorkspaceFallback::select(const std::optional<CuratedModel>& model) {
    LocalModelLibrary& library = host_.localModels();
    const auto refuse = [&](std::string message) {
        host_.setErrorMessage(message, WorkspaceErrorKind::failure);
        setSelectionMessage(std::move(message));
        return false;
    };
    if (!canChangeSelection()) return refuse(std::string(selectionBusyMessage));
    const auto configured = configuredModelID();
    const auto& loadedModelIDs = host_.loadedModelIDs();
    if (!host_.usesSessionWorkers() && configured &&
        std::any_of(loadedModelIDs.begin(), loadedModelIDs.end(),
                    [&](const std::string& id) { return id != *configured; })) {
        return refuse(std::string(otherModelsLoadedMessage));
    }
    if (!model) {
        library.setProtectedFallbackModelID(std::nullopt);
        if (library.defaults()) library.defaults()->remove(LocalModelLibrary::protectedFallbackModelIDKey);
        library.setErrorMessage(std::nullopt);
    } else if (!library.selectFallbackModel(*model)) {
        return refuse(library.errorMessage().value_or(std::string(unavailableFallbackMessage)));
    }

    const bool runtimeUnavailableForAnotherReason =
        host_.runtimeStatus() == WorkspaceRuntimeStatus::unavailable && !isRuntimeBlocked_;
    setIsUpdatingSelection(true);
    setSelectionMessage(std::nullopt);
    QPointer<WorkspaceFallback> fallback(this);
    AsyncTask task =
        AsyncTask::start([fallback, configured, runtimeUnavailableForAnotherReason]() -> QCoro::Task<void> {
            if (!fallback) co_return;
            auto updating = fallback->updateSelection(configured, runtimeUnavailableForAnotherReason);
            co_await updating;
        });
    // An update that needed no suspension has already ended and cleared its handle.
    if (isUpdatingSelection_) updateTask_ = task;
    return true;
}

QCoro::Task<void> WorkspaceFallback::updateSelection(std::optional<std::string> configuredModelID,
                                                     bool runtimeUnavailableForAnotherReason) {
    using RuntimeStatus = WorkspaceRuntimeStatus;
    QPointer<WorkspaceFallback> fallback(this);
    std::exception_ptr failure;
    try {
        const auto desired = desiredModel();
        if (configuredModelID && (!desired || desired->id != *configuredModelID || isRuntimeBlocked_)) {
            auto releasing = releaseConfigured(*configuredModelID);
            co_await releasing;
            if (!fallback) throw TaskCancelled();
        }
        if (!desired) {
            setStatus({ProtectedFallbackStatus::NotConfigured{}});
            auto synchronizing = host_.synchronizeSessionWorkerExternalMemoryHeadroom();
            co_await synchronizing;
        } else {
            auto applyingEverywhere = host_.applyRuntimeMemoryBudget(host_.persistedLocalMemoryBudgetGiB());
            co_await applyingEverywhere;
            if (!fallback) throw TaskCancelled();
            auto applyingShared =
                host_.applyRuntimeMemoryBudget(host_.persistedLocalMemoryBudgetGiB(), host_.runtimeClient());
            co_await applyingShared;
            if (!fallback) throw TaskCancelled();
            auto restoring = restoreConfiguration();
            co_await restoring;
        }
    } catch (...) {
        // A cancelled update is a failed one: the runtime is in an unknown state either way.
        failure = std::current_exception();
    }
    if (!fallback) co_return;

    if (failure) {
        isRuntimeBlocked_ = true;
        host_.setRuntimeStatus(RuntimeStatus::unavailable);
        const std::string message =
            std::string(selectionUpdateFailedPrefix) + exceptionText(failure, "An unknown error occurred.");
        host_.setErrorMessage(message, WorkspaceErrorKind::failure);
        setSelectionMessage(message);
    } else {
        isRuntimeBlocked_ = false;
        if (!runtimeUnavailableForAnotherReason) {
            host_.setRuntimeStatus(host_.loadedModelIDs().empty() ? RuntimeStatus::available : RuntimeStatus::ready);
        }
        try {
            auto refreshing = host_.refreshLocalMemoryStatus();
            co_await refreshing;
        } catch (const std::exception& error) {
            if (fallback)
                logger_->error("The memory status was not refreshed after a fallback change: {}", error.what());
        }
        if (!fallback) co_return;
        host_.setErrorMessage(std::nullopt, WorkspaceErrorKind::failure);
        setSelectionMessage(std::nullopt);
    }
    // The handle goes first: whoever waits for the flag to drop finds no task left.
    updateTask_.reset();
    setIsUpdatingSelection(false);
}

void WorkspaceFallback::designate(const CuratedModel& model) {
    const bool fit = model.role == CuratedModel::Role::protectedFallback && model.runtimeProfile &&
                     model.runtimeProfile->protectsFallback;
    if (fit && host_.localModels().hasAcceptedAcknowledgement(model)) {
        // It reports its own refusals.
        select(model);
        return;
    }
    using Code = LocalModelLibrary::LibraryError::Code;
    host_.setErrorMessage(
        LocalModelLibrary::LibraryError(fit ? Code::acknowledgementMissing : Code::invalidFallbackCandidate).what(),
        WorkspaceErrorKind::failure);
}

}  // namespace ploven
