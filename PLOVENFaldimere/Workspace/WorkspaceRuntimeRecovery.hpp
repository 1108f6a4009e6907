#pragma once

// The workspace's recovery of a session's runtime after an interruption (a killed worker, a broken
// stream): a fresh worker, negotiated, given the user's memory budget, with the session's model loaded
// again through the admission every model load goes through. Three attempts, a pause between them; at
// most one recovery per session, which later callers join; the session's stored data is never touched.
// The part works on the workspace through the workspace's public interface and lives as long as the
// workspace that holds it. Main thread only.

#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"

#include <QCoro/QCoroTask>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace ploven {

class WorkspaceModel;

class WorkspaceRuntimeRecovery {
public:
    static constexpr int attempts = 3;

    // `retryDelay` is the pause between two attempts (and between two looks at a release that still
    // runs); failures it only logs go to `logger`.
    WorkspaceRuntimeRecovery(WorkspaceModel& workspace, std::chrono::milliseconds retryDelay,
                             std::shared_ptr<spdlog::logger> logger);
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

    WorkspaceModel& workspace_;
    std::chrono::milliseconds retryDelay_;
    std::shared_ptr<spdlog::logger> logger_;
    std::map<UUID, AsyncTask> tasks_;
    // The callers waiting for each session's running recovery.
    std::map<UUID, std::vector<OneShotReply<bool>>> waiters_;
};

}  // namespace ploven
