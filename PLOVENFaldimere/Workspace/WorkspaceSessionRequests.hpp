#pragma once

// The state of the workspace's request pipeline: one request per session, from its accepted prompt
// to the end of its generation. A request is in one stage at a time, and the stage owns what it
// needs: the wait for the session's model, the preparation (its preflight), the place in the
// runtime's queue (the same task asking again), and the generation with its stream, the batching of
// streamed output, the checkpoint save and a stop's deadline. The accepted prompt stays beside the
// stage until its turns are appended; a failed one keeps its sentence with no stage. Main thread
// only: the pipeline writes it, everyone else reads it.

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestQueueRecord.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"

#include <map>
#include <optional>
#include <set>
#include <variant>

namespace ploven {

struct WorkspaceSessionRequest {
    // The wait for the session's model before the request is prepared.
    struct WaitingForModel {
        AsyncTask task;
    };
    // The preflight of the request, before the runtime answered.
    struct Preparing {
        UUID requestID;
        AsyncTask task;
    };
    // The runtime queues the prepared request; the preparation's task asks again until it is admitted.
    struct Queued {
        UUID requestID;
        AsyncTask task;
        LocalRequestQueueRecord record;
    };
    // The admitted request generating: the task that applies its stream, the streamed output not yet
    // in the reply with the flush that writes it, the save that follows, and the deadline of a stop.
    struct Generating {
        UUID requestID;
        std::optional<AsyncTask> stream;
        std::optional<PendingStreamBatch> batch;
        std::optional<AsyncTask> flush;
        std::optional<AsyncTask> checkpoint;
        std::optional<AsyncTask> cancellationDeadline;
        // A companion session whose stop outlived its deadline is offered the hard stop.
        bool hardStopAvailable = false;
    };
    using Stage = std::variant<WaitingForModel, Preparing, Queued, Generating>;

    // The accepted prompt, until its turns are appended; a failed one keeps its sentence.
    std::optional<PendingSessionSubmission> submission;
    std::optional<Stage> stage;
};

class WorkspaceSessionRequests {
public:
    using Request = WorkspaceSessionRequest;

    const Request* find(const UUID& sessionID) const;
    // The session's request in that stage, or none.
    template <typename Stage>
    const Stage* stage(const UUID& sessionID) const {
        const Request* request = find(sessionID);
        return request && request->stage ? std::get_if<Stage>(&*request->stage) : nullptr;
    }
    template <typename Stage>
    Stage* stage(const UUID& sessionID) {
        return const_cast<Stage*>(static_cast<const WorkspaceSessionRequests&>(*this).stage<Stage>(sessionID));
    }
    // Some session's request is in that stage.
    template <typename Stage>
    bool anyIn() const {
        for (const auto& entry : requests_) {
            if (entry.second.stage && std::holds_alternative<Stage>(*entry.second.stage)) return true;
        }
        return false;
    }

    // ---- Queries ----
    // Sessions with a request in flight: a stage, or an accepted prompt between two stages. A failed
    // submission is only shown: it keeps nobody from sending.
    std::set<UUID> activeSessionIDs() const;
    // A stage holds the session; an accepted prompt alone does not.
    bool isActive(const UUID& sessionID) const;
    // The stage that holds the session; a pending submission alone leaves the session idle.
    WorkspaceSessionRequestPhase phase(const UUID& sessionID) const;
    std::optional<PendingSessionSubmission> pendingSubmission(const UUID& sessionID) const;
    // The request being prepared or queued.
    std::optional<UUID> preparingRequestID(const UUID& sessionID) const;
    std::optional<UUID> generatingRequestID(const UUID& sessionID) const;
    // The request a companion conversation waits for while its session is active: the generating one,
    // else the one being prepared, else the pending submission's.
    std::optional<UUID> companionActiveRequestID(const UUID& sessionID) const;
    // A stop of the session's generation waits for its deadline.
    bool isStopping(const UUID& sessionID) const;
    bool isHardStopAvailable(const UUID& sessionID) const;

    // ---- Writes (the pipeline's) ----
    void setSubmission(const UUID& sessionID, PendingSessionSubmission submission);
    PendingSessionSubmission* submission(const UUID& sessionID);
    void eraseSubmission(const UUID& sessionID);
    // Puts the session's request in `stage`, whatever stage it was in.
    void enter(const UUID& sessionID, Request::Stage stage);
    // The session's request leaves its stage; with no submission nothing of it is left.
    void leaveStage(const UUID& sessionID);
    // Preparing becomes Queued with `record`, or a Queued one takes the newer record; false, changing
    // nothing, when the session does not prepare `requestID`.
    bool queue(const UUID& sessionID, const UUID& requestID, const LocalRequestQueueRecord& record);
    // A Queued request of `requestID` becomes Preparing again, its admission under way.
    void leaveQueue(const UUID& sessionID, const UUID& requestID);
    // The task of the session's preparation of `requestID`, when it prepares that one; none otherwise.
    AsyncTask* preparationTask(const UUID& sessionID, const UUID& requestID);
    // Ends the session's preparation (without an identifier, whatever it prepares); false, changing
    // nothing, while it prepares another request.
    bool clearPreparation(const UUID& sessionID, const std::optional<UUID>& requestID);
    // The generation of `requestID`, or none while the session generates none or another.
    Request::Generating* generation(const UUID& sessionID, const UUID& requestID);
    // Forgets everything of the session's request.
    void erase(const UUID& sessionID) { requests_.erase(sessionID); }

private:
    void dropIfEmpty(std::map<UUID, Request>::iterator request);

    std::map<UUID, Request> requests_;
};

}  // namespace ploven
