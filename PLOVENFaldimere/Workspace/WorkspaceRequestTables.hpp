#pragma once

// The state of the workspace's request pipeline, one table per stage, each keyed by session: the
// accepted prompt that has not become turns yet, the wait for the session's model, the preparation of
// a request (its preflight and its place in the queue), and its generation with the stream's batching,
// its checkpoints and the deadline of a stop. Each stage writes its own tables; the queries answer
// from all of them. Main thread only.

#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestQueueRecord.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModelTypes.hpp"

#include <map>
#include <optional>
#include <set>

namespace ploven {

struct WorkspaceRequestTables {
    // The accepted prompt of each session, until its turns are appended; a failed one keeps its sentence.
    std::map<UUID, PendingSessionSubmission> pendingSubmissions;
    // The wait for the session's model before its request is prepared.
    std::map<UUID, AsyncTask> readinessTasks;
    // The request being prepared, its task, and its queue record while the runtime queues it.
    std::map<UUID, UUID> preparationIDs;
    std::map<UUID, AsyncTask> preparationTasks;
    std::map<UUID, LocalRequestQueueRecord> queueRecords;
    // The request generating, and the task that applies its stream.
    std::map<UUID, UUID> generationIDs;
    std::map<UUID, AsyncTask> generationTasks;
    // The deadline of a stop that was asked for.
    std::map<UUID, AsyncTask> cancellationDeadlines;
    // The streamed output not yet in the reply, the flush that writes it and the save that follows.
    std::map<UUID, AsyncTask> checkpointTasks;
    std::map<UUID, AsyncTask> flushTasks;
    std::map<UUID, PendingStreamBatch> pendingBatches;
    // Companion sessions whose stop outlived its deadline: they are offered the hard stop.
    std::set<UUID> hardStopAvailable;

    // Sessions with a request in flight. A failed submission is only shown: it keeps nobody from sending.
    std::set<UUID> activeSessionIDs() const;
    // A model wait, a preparation or a generation holds the session.
    bool isActive(const UUID& sessionID) const;
    // The first stage that holds the session: a generation, a queue record, a preparation, a model
    // wait; a pending submission alone leaves the session idle.
    WorkspaceSessionRequestPhase phase(const UUID& sessionID) const;
    // The request a companion conversation waits for while its session is active: the generating one,
    // else the one being prepared, else the pending submission's.
    std::optional<UUID> companionActiveRequestID(const UUID& sessionID) const;
    // Ends the session's preparation (without an identifier, whatever it prepares); false, changing
    // nothing, while it prepares another request.
    bool clearPreparation(const UUID& sessionID, const std::optional<UUID>& requestID);
};

}  // namespace ploven
