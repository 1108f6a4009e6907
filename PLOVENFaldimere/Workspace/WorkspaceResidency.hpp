#pragma once

// The workspace's residency of local models in the runtimes that serve sessions: which client serves
// each session (the shared one without a worker factory, else the session's own worker, made on first
// use), the models each worker holds and its own status, the sessions whose worker is loading, being
// reset or held for a Nemotron deactivation; and the transitions between them: a worker's release, the
// rule that keeps one model in one idle worker, the admission and load every model load of a session
// goes through, and the release of idle workers while no workspace is on screen with the restoration
// when one is shown again. The part reaches the workspace only through its Host and lives no longer
// than its host. Main thread only.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/Runtime/IdleCachedWorkers.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeServing.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerMemorySupervisor.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ploven {

class LocalModelLibrary;

// The session workers' tables, each keyed by session. Each transition writes its own entries.
struct WorkspaceWorkerTables {
    // The worker client of each session that has one.
    std::map<UUID, std::shared_ptr<RuntimeServing>> clients;
    // The models each session's worker holds (one at a time).
    std::map<UUID, std::set<std::string>> loadedModelIDs;
    // Each worker's own status, while session workers serve.
    std::map<UUID, WorkspaceRuntimeStatus> statuses;
    // A model load runs in the session's worker.
    std::set<UUID> loading;
    // The session's worker is being released or restarted.
    std::set<UUID> resetting;
    // The session's worker is being released to deactivate Nemotron; other releases are refused.
    std::set<UUID> nemotronDeactivations;
};

// It is also what a memory admission that releases idle cached workers sees of the sessions.
class WorkspaceResidency final : private IdleCachedWorkers {
public:
    using RuntimeStatus = WorkspaceRuntimeStatus;
    static constexpr std::string_view fallbackWorkerExitUnconfirmedMessage =
        "PLOVEN could not confirm that the previous Fallback worker exited. Its memory remains reserved. Retry or "
        "restart PLOVEN before sending another request.";
    static constexpr std::string_view fallbackRestorationFailedMessage =
        "PLOVEN could not restore the protected Local fallback.";

    // What the residency uses of the workspace: the sessions and their requests, the runtimes and the
    // steps of a model load around them, the records of the models loaded, the protected fallback an
    // idle release ends and a reopened workspace restores, and the statuses and the error it writes.
    class Host {
    public:
        virtual ~Host() = default;
        // ---- Sessions and their requests ----
        virtual const std::vector<PLOVENSession>& sessions() const = 0;
        virtual bool isRequestActive(const UUID& sessionID) const = 0;
        // Any work in progress that idle release and the restoration wait for.
        virtual bool hasActiveRequests() const = 0;
        virtual bool isRecoveringRuntime(const UUID& sessionID) const = 0;
        // ---- Runtimes and model loads ----
        // Every session has a worker of its own; otherwise the shared runtime serves them all.
        virtual bool usesSessionWorkers() const = 0;
        // The shared runtime, which holds the protected fallback while session workers serve.
        virtual const std::shared_ptr<RuntimeServing>& runtimeClient() const = 0;
        // A new worker client for the session; its process starts with its first command.
        virtual std::shared_ptr<RuntimeServing> makeSessionRuntimeClient(const UUID& sessionID) = 0;
        virtual const std::shared_ptr<SessionWorkerMemorySupervisor>& sessionWorkerMemorySupervisor() const = 0;
        virtual LocalModelLibrary& localModels() const = 0;
        // The pinned hybrid model's external headroom for the session; throws its failure.
        virtual QCoro::Task<void> configureQwen4ExternalHeadroom(UUID sessionID,
                                                                 std::shared_ptr<RuntimeServing> client) = 0;
        // Keeps the model resident when idle exactly when Automatic Model Caching is on; throws its failure.
        virtual QCoro::Task<void> applyRetentionPreference(CuratedModel model,
                                                           std::shared_ptr<RuntimeServing> client) = 0;
        // ---- The models loaded anywhere and the one the selected session shows ----
        virtual const std::optional<std::string>& loadedModelID() const = 0;
        virtual const std::set<std::string>& loadedModelIDs() const = 0;
        virtual void setLoadedModelID(std::optional<std::string> modelID) = 0;
        virtual void setLoadedModelIDs(std::set<std::string> modelIDs) = 0;
        // ---- The protected fallback in the shared service ----
        virtual const ProtectedFallbackStatus& protectedFallbackStatus() const = 0;
        virtual void setProtectedFallbackStatus(ProtectedFallbackStatus status) = 0;
        // The model the shared service holds for the fallback (configured or failed), none otherwise.
        virtual std::optional<std::string> configuredFallbackModelID() const = 0;
        virtual void setFallbackSelectionRuntimeBlocked(bool blocked) = 0;
        virtual void setFallbackSelectionMessage(std::optional<std::string> message) = 0;
        virtual void setIsUpdatingFallbackSelection(bool updating) = 0;
        // Brings the shared service into line with the desired fallback; throws the error that stopped it.
        virtual QCoro::Task<void> restoreProtectedFallbackConfiguration() = 0;
        // ---- Statuses and the error ----
        virtual void setRuntimeStatus(RuntimeStatus status) = 0;
        // The shared status from the requests; `checking`, `loading` and `unavailable` are left alone.
        virtual void refreshRequestRuntimeStatus() = 0;
        // Emits requestStateChanged.
        virtual void signalRequestStateChange() = 0;
        virtual void setErrorMessage(std::optional<std::string> message, WorkspaceErrorKind kind) = 0;
    };

    // Failures it only logs go to `logger`.
    WorkspaceResidency(Host& host, std::shared_ptr<spdlog::logger> logger) : host_(host), logger_(std::move(logger)) {}
    WorkspaceResidency(const WorkspaceResidency&) = delete;
    WorkspaceResidency& operator=(const WorkspaceResidency&) = delete;

    WorkspaceWorkerTables& workers() { return workers_; }
    const WorkspaceWorkerTables& workers() const { return workers_; }

    // ---- Clients and loaded models ----
    // The client that serves the session: the shared one without a worker factory, else the
    // session's own worker client, made on first use (its process starts with its first command).
    std::shared_ptr<RuntimeServing> client(const UUID& sessionID);
    // A session's worker holds one model at a time.
    void markLoaded(const std::string& modelID, const UUID& sessionID);
    // The model is loaded and ready in the session's worker: recorded, and the shared status says so.
    void markReady(const std::string& modelID, const UUID& sessionID);
    // The protected fallback stays listed as loaded.
    void markUnloaded(const std::string& modelID, const UUID& sessionID);
    bool isLoaded(const std::string& modelID, const UUID& sessionID) const;

    // ---- Releases ----
    // Ends the session's worker (the long exit wait) and, once its exit is confirmed, forgets its
    // client, loaded models, statuses and memory reservations; false when the exit is not confirmed
    // (the client stays, the session is `unavailable`) or a Nemotron deactivation holds the worker.
    QCoro::Task<bool> release(UUID sessionID, bool forNemotronDeactivation);
    // Throws LocalRuntimeUpdateError while the session's worker is released to deactivate Nemotron.
    void refuseReleaseDuringNemotronDeactivation(const UUID& sessionID) const;
    // Before `modelID` loads in the session: its worker holds no other model, and no idle worker of
    // another session holds that one (released in UUID text order). Throws
    // SessionWorkerLifecycleError at the first release not confirmed.
    QCoro::Task<void> enforceExclusive(UUID sessionID, std::string modelID);
    // The other sessions whose idle workers keep a loaded model (none loading, resetting or busy),
    // least recently updated first: released, in turn, when a model load needs their memory.
    std::vector<UUID> idleCachedSessionIDs(const UUID& excluding) const override;
    // The sessions as a memory admission that may release idle cached workers sees them.
    IdleCachedWorkers& idleCachedWorkers() { return *this; }

    // ---- Model loads ----
    // The admission every model load of a session goes through: one worker per model, then the
    // reservation (releasing idle cached workers while the budget is short). Throws its failure.
    QCoro::Task<void> admitLoad(CuratedModel model, UUID sessionID);
    // After the admission, on the worker that got its memory configuration: the pinned hybrid
    // model's headroom, the load, the retention and the commit. Throws its failure.
    QCoro::Task<void> loadAdmitted(CuratedModel model, UUID sessionID, std::shared_ptr<RuntimeServing> client);

    // ---- After a request ----
    // What becomes of the session's worker once its request has ended, in a task of its own after
    // this turn: with Automatic Model Caching on, other idle workers holding its model go; with it
    // off, the session's own does.
    void settleAfterRequest(const UUID& sessionID);

    // ---- Idle release and the application's exit ----
    // While nothing is on screen: releases every session worker without an active request; then,
    // when nothing at all is active, ends the shared service with the protected fallback and marks
    // the runtime for restoration. True when every release it attempted was confirmed.
    QCoro::Task<bool> releaseIdleWorkers();
    // Configures the protected fallback again (session workers only, and nothing active).
    QCoro::Task<void> restoreAfterWorkspaceReopen();
    // Set by an idle release that ended the shared service; cleared by a successful restoration.
    bool needsRestorationAfterIdleCleanup() const { return needsRestorationAfterIdleCleanup_; }
    // Kills every session worker without waiting for it to exit, and forgets their clients.
    void terminateWorkersForApplicationExit();

private:
    QCoro::Task<void> settleIdleWorkers(UUID sessionID, std::string modelID);
    bool isRequestActive(const UUID& sessionID) const override { return host_.isRequestActive(sessionID); }
    QCoro::Task<bool> releaseSessionWorker(const UUID& sessionID) override { return release(sessionID, false); }

    Host& host_;
    std::shared_ptr<spdlog::logger> logger_;
    // Its tasks end early once the residency has gone.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
    WorkspaceWorkerTables workers_;
    bool needsRestorationAfterIdleCleanup_ = false;
};

}  // namespace ploven
