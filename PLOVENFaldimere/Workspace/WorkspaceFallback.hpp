#pragma once

// The workspace's fallback. The protected fallback model is kept loaded and pinned in the shared
// service process, its memory reserved in the worker supervisor and announced to every session worker
// as external headroom, and released by ending that process; the user's choice belongs to the model
// library, and bringing the runtime in line with it is one update at a time, which an Automatic Model
// Caching change also holds. A failed update blocks further changes and sending until one succeeds.
// Apart from that, a request whose selected model failed moves once to another installed model,
// loaded in the session's own worker. The part works on the workspace through Host and lives no
// longer than its host. Main thread only.

// moc reads only the class; the C++20 headers below are beyond its parser.
#ifndef Q_MOC_RUN
#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Catalogue/FeatureID.hpp"
#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeErrorCode.hpp"
#include "PLOVENCore/SessionData/PLOVENRequestSnapshot.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeServing.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerMemorySupervisor.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"
#endif

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace ploven {

class WorkspaceFallback final : public QObject {
    Q_OBJECT

public:
    using RuntimeStatus = WorkspaceRuntimeStatus;

    // What the part uses of the workspace: the sessions and the model library, the state that allows a
    // change of the choice, the runtimes with their memory and the session workers' steps, the request
    // a fallback takes over, and what it writes.
    class Host {
    public:
        virtual ~Host() = default;
        // ---- Sessions, models and the state that allows a change ----
        virtual std::optional<PLOVENSession> session(const std::optional<UUID>& sessionID) const = 0;
        virtual const std::optional<UUID>& selectedSessionID() const = 0;
        // The session's stored choice when that model is installed, enabled and pinned at that revision.
        virtual std::optional<CuratedModel> selectedInstalledModel(const std::optional<UUID>& sessionID) const = 0;
        // The companion sessions bound to their exact model.
        virtual const std::set<UUID>& companionExactModelSessionIDs() const = 0;
        virtual LocalModelLibrary& localModels() const = 0;
        // False while the packaged feature catalogue or build profile is not loaded.
        virtual bool featureEnabled(const FeatureID& feature, const std::set<std::string>& capabilities) const = 0;
        // Work in progress anywhere: a request, the setup quick test, a fallback selection update.
        virtual bool hasActiveRequests() const = 0;
        // A session's request in any stage.
        virtual bool hasActiveSessionRequests() const = 0;
        virtual RuntimeStatus runtimeStatus() const = 0;
        virtual const std::optional<std::string>& loadedModelID() const = 0;
        virtual const std::set<std::string>& loadedModelIDs() const = 0;
        virtual const std::map<UUID, std::set<std::string>>& loadedModelIDsBySession() const = 0;
        virtual const std::set<UUID>& loadingSessionIDs() const = 0;
        virtual const std::set<UUID>& resettingSessionWorkerIDs() const = 0;
        // ---- Runtimes and their memory ----
        // Every session has a worker of its own; otherwise one runtime serves them all.
        virtual bool usesSessionWorkers() const = 0;
        // The shared service's client.
        virtual const std::shared_ptr<RuntimeServing>& runtimeClient() const = 0;
        // The session's worker client, made when missing.
        virtual std::shared_ptr<RuntimeServing> runtimeClient(const UUID& sessionID) = 0;
        virtual const std::shared_ptr<SessionWorkerMemorySupervisor>& sessionWorkerMemorySupervisor() const = 0;
        // Ends the session's worker; false when its exit is not confirmed.
        virtual QCoro::Task<bool> releaseSessionWorker(UUID sessionID, bool forNemotronDeactivation) = 0;
        // The admission every model load of a session goes through: one worker per model, then the
        // reservation (releasing idle cached workers while the budget is short). Throws its failure.
        virtual QCoro::Task<void> admitSessionModelLoad(CuratedModel model, UUID sessionID) = 0;
        // The model is loaded and ready in the session's worker: recorded, and the shared status says so.
        virtual void markSessionModelReady(const std::string& modelID, const UUID& sessionID) = 0;
        virtual std::int64_t persistedLocalMemoryBudgetGiB() const = 0;
        // The budget everywhere, or in `client` alone; the first failure is thrown.
        virtual QCoro::Task<void> applyRuntimeMemoryBudget(std::int64_t gigabytes) = 0;
        virtual QCoro::Task<void> applyRuntimeMemoryBudget(std::int64_t gigabytes,
                                                           std::shared_ptr<RuntimeServing> client) = 0;
        // A worker's budget, then its external headroom; throws its failure.
        virtual QCoro::Task<void> applySessionWorkerMemoryConfiguration(std::int64_t gigabytes,
                                                                        std::shared_ptr<RuntimeServing> client) = 0;
        // The protected fallback's reservation sent again to every session worker.
        virtual QCoro::Task<void> synchronizeSessionWorkerExternalMemoryHeadroom() = 0;
        // The pinned hybrid model's external headroom for the session; nothing without a supervisor.
        virtual QCoro::Task<void> configureQwen4ExternalHeadroom(UUID sessionID,
                                                                 std::shared_ptr<RuntimeServing> client) = 0;
        // Keeps the model resident when idle exactly when Automatic Model Caching is on.
        virtual QCoro::Task<void> applyRetentionPreference(CuratedModel model,
                                                           std::shared_ptr<RuntimeServing> client) = 0;
        virtual QCoro::Task<void> refreshLocalMemoryStatus() = 0;
        // ---- The request a fallback takes over ----
        // Whether the request's preparation would accept its persona.
        virtual bool personaSnapshotIsValid(const PLOVENRequestSnapshot& snapshot, const UUID& sessionID) const = 0;
        // The accepted prompt follows its request to the fallback's request.
        virtual void moveSubmissionToFallback(const UUID& sessionID, const UUID& from, const UUID& to,
                                              const std::string& modelID) = 0;
        virtual void prepareGeneration(const PLOVENRequestSnapshot& snapshot, const UUID& sessionID) = 0;
        // ---- Writes ----
        // A write of the workspace's list for one session, in place.
        virtual void replaceSession(const PLOVENSession& session) = 0;
        // Through the persistence chain; a failure is reported in `errorMessage`.
        virtual void persist(const PLOVENSession& session) = 0;
        virtual void setLoadedModelID(std::optional<std::string> modelID) = 0;
        virtual void setLoadedModelIDs(std::set<std::string> modelIDs) = 0;
        virtual void setRuntimeStatus(RuntimeStatus status) = 0;
        virtual void setErrorMessage(std::optional<std::string> message, WorkspaceErrorKind kind) = 0;
        virtual void setFallbackNoticeMessage(std::optional<std::string> message) = 0;
    };

    WorkspaceFallback(Host& host, std::shared_ptr<spdlog::logger> logger);

    // ---- The protected fallback in the shared service ----
    const ProtectedFallbackStatus& status() const { return status_; }
    void setStatus(ProtectedFallbackStatus status);
    // The model the shared service holds for the fallback (configured or failed), none otherwise.
    std::optional<std::string> configuredModelID() const;
    // The library's protected fallback while Automatic Model Caching is on, when its revision is pinned.
    std::optional<CuratedModel> desiredModel() const;
    // Brings the shared service into line with the desired fallback: releases a configured other one,
    // then configures, loads and pins the desired one, or confirms that none is configured. Throws the
    // error that stopped it; the status says what is left.
    QCoro::Task<void> restoreConfiguration();
    // Ends the shared service process and with it the configured fallback.
    QCoro::Task<void> releaseConfigured(std::string modelID);

    // ---- The user's choice and the update it starts ----
    // No change while work is active, a model loads, a worker restarts, the runtime checks or loads,
    // or a configuration runs.
    bool canChangeSelection() const;
    // Stores the choice (none clears it) and starts the runtime update; false, with the reason in the
    // host's `errorMessage` and in selectionMessage(), when refused.
    bool select(const std::optional<CuratedModel>& model);
    // Only the installed protected-fallback catalogue model with accepted licence terms.
    void designate(const CuratedModel& model);
    // An update of the runtime runs: a selection's, an Automatic Model Caching change's or a reopened
    // workspace's restoration.
    bool isUpdatingSelection() const { return isUpdatingSelection_; }
    void setIsUpdatingSelection(bool updating);
    // The update that runs is a step of an Automatic Model Caching change.
    bool isUpdatingAutomaticModelCaching() const { return isUpdatingAutomaticModelCaching_; }
    void setIsUpdatingAutomaticModelCaching(bool updating);
    // The running update's task, kept until it ends.
    void holdUpdateTask(std::optional<AsyncTask> task) { updateTask_ = std::move(task); }
    // Why the last choice was refused or its update failed.
    const std::optional<std::string>& selectionMessage() const { return selectionMessage_; }
    void setSelectionMessage(std::optional<std::string> message);
    // Set by an update that left the runtime in an unknown state; cleared by one that succeeds.
    bool isRuntimeBlocked() const { return isRuntimeBlocked_; }
    void setRuntimeBlocked(bool blocked) { isRuntimeBlocked_ = blocked; }

    // ---- A failed request ----
    // Moves one failed request to another installed model in the session's worker; true when its
    // preparation started there. Once per request, for a failure another model may not meet, and not
    // in a companion session or with a PDF.
    QCoro::Task<bool> attempt(PLOVENRequestSnapshot from, UUID sessionID, RuntimeErrorCode reasonCode,
                              std::string reason, bool replacingPersistedTurns, bool announcedMemoryFallback);
    // Loads the model into the session's own worker with the admission, memory budget and headroom of
    // any model load, committed once it is ready; a failure after the worker was touched releases the
    // worker before it is thrown.
    QCoro::Task<void> loadIntoSession(CuratedModel model, UUID sessionID);

signals:
    void statusChanged();
    void isUpdatingSelectionChanged();
    void isUpdatingAutomaticModelCachingChanged();
    void selectionMessageChanged();

private:
    // Ends the shared service process; when its exit is not confirmed, the status says so for `modelID`.
    QCoro::Task<bool> endSharedService(std::string modelID);
    // Throws the failure that ends the configuration of `modelID`, after ending the shared service
    // process where nothing else uses it.
    QCoro::Task<void> failConfiguration(std::string modelID, std::exception_ptr failure);
    QCoro::Task<void> updateSelection(std::optional<std::string> configuredModelID,
                                      bool runtimeUnavailableForAnotherReason);

    Host& host_;
    std::shared_ptr<spdlog::logger> logger_;
    ProtectedFallbackStatus status_;
    bool isUpdatingSelection_ = false;
    bool isUpdatingAutomaticModelCaching_ = false;
    std::optional<AsyncTask> updateTask_;
    std::optional<std::string> selectionMessage_;
    bool isRuntimeBlocked_ = false;
};

}  // namespace ploven
