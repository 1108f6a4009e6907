#pragma once

// The workspace's recovery of a session's runtime after an interruption (a killed worker, a broken
// stream): a fresh worker, negotiated, given the user's memory budget, with the session's model loaded
// again through the admission every model load goes through. Three attempts, a pause between them; at
// most one recovery per session, which later callers join; the session's stored data is never touched.
// The part works on the workspace through Host and lives no longer than its host. Main thread only.

#include "PLOVENCore/Catalogue/CuratedModel.hpp"
#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/SessionData/PLOVENSession.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeServing.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerMemorySupervisor.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceResidency.hpp"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

class WorkspaceRuntimeRecovery {
public:
    static constexpr int attempts = 3;
    using RuntimeStatus = WorkspaceRuntimeStatus;
    static constexpr std::string_view runtimeRecoveryFailedMessage =
        "PLOVEN preserved the Session, but the Local runtime could not reconnect.";

    // What the recovery uses of the workspace: the session and its model, the session workers' tables
    // with the steps of a model load, a fresh worker's memory configuration, and the statuses and the
    // error it writes.
    class Host {
    public:
        virtual ~Host() = default;
        virtual std::optional<PLOVENSession> session(const std::optional<UUID>& sessionID) const = 0;
        // The session's stored choice when that model is installed, enabled and pinned at that revision.
        virtual std::optional<CuratedModel> selectedInstalledModel(const std::optional<UUID>& sessionID) const = 0;
        // Every session has a worker of its own; otherwise one runtime serves them all.
        virtual bool usesSessionWorkers() const = 0;
        virtual const std::shared_ptr<SessionWorkerMemorySupervisor>& sessionWorkerMemorySupervisor() const = 0;
        virtual WorkspaceWorkerTables& workers() = 0;
        // The session's worker client, made when missing.
        virtual std::shared_ptr<RuntimeServing> runtimeClient(const UUID& sessionID) = 0;
        virtual void markModelLoaded(const std::string& modelID, const UUID& sessionID) = 0;
        virtual void markModelUnloaded(const std::string& modelID, const UUID& sessionID) = 0;
        // The admission every model load of a session goes through; throws its failure.
        virtual QCoro::Task<void> admitSessionModelLoad(CuratedModel model, UUID sessionID) = 0;
        // Loads the admitted model in `client` and commits its reservation; throws its failure.
        virtual QCoro::Task<void> loadAdmittedSessionModel(CuratedModel model, UUID sessionID,
                                                           std::shared_ptr<RuntimeServing> client) = 0;
        virtual std::int64_t persistedLocalMemoryBudgetGiB() const = 0;
        // A worker's budget, then its external headroom; throws its failure.
        virtual QCoro::Task<void> applySessionWorkerMemoryConfiguration(std::int64_t gigabytes,
                                                                        std::shared_ptr<RuntimeServing> client) = 0;
        virtual RuntimeStatus runtimeStatus() const = 0;
        virtual void setRuntimeStatus(RuntimeStatus status) = 0;
        // The shared status from the requests; `checking`, `loading` and `unavailable` are left alone.
        virtual void refreshRequestRuntimeStatus() = 0;
        // Emits requestStateChanged.
        virtual void signalRequestStateChange() = 0;
        virtual void setErrorMessage(std::optional<std::string> message, WorkspaceErrorKind kind) = 0;
    };

    // `retryDelay` is the pause between two attempts (and between two looks at a release that still
    // runs); failures it only logs go to `logger`.
    WorkspaceRuntimeRecovery(Host& host, std::chrono::milliseconds retryDelay, std::shared_ptr<spdlog::logger> logger);
    WorkspaceRuntimeRecovery(const WorkspaceRuntimeRecovery&) = delete;
    WorkspaceRuntimeRecovery& operator=(const WorkspaceRuntimeRecovery&) = delete;

    // Restores the session's runtime in a task of its own, or joins the one running, and ends with it;
    // a cancelled caller neither stops it nor shortens its pauses. Never throws.
    QCoro::Task<void> recover(UUID sessionID);
    bool isRecovering(const UUID& sessionID) const { return tasks_.contains(sessionID); }
    // No recovery runs anywhere.
    bool isIdle() const { return tasks_.empty(); }

private:
    QCoro::Task<void> perform(UUID sessionID);
    // The shared status from the tables once `sessionID`'s recovery has ended, unless another
    // recovery or a load holds it.
    void settleSharedRuntimeStatus(const UUID& sessionID);

    Host& host_;
    std::chrono::milliseconds retryDelay_;
    // Its tasks end early once the recovery has gone.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
    std::shared_ptr<spdlog::logger> logger_;
    std::map<UUID, AsyncTask> tasks_;
    // The callers waiting for each session's running recovery.
    std::map<UUID, std::vector<OneShotReply<bool>>> waiters_;
};

}  // namespace ploven
