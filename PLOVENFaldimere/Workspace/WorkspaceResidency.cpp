/*
 * Moves models in and out of the workers that serve sessions, keeping the worker tables, the
 * host's record of loaded models and the memory reservations in step. A load passes through
 * admitLoad, which releases conflicting workers and reserves memory, and then loadAdmitted, which
 * loads the model and commits the reservation. Workers are ended through release, which drops a
 * session's records only once the exit is confirmed. The residency can be destroyed while a
 * coroutine is suspended, so each coroutine tests a weak reference to alive_ after waiting and
 * before it touches members or the host again.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceResidency.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"
#include "PLOVENFaldimere/Runtime/IdleCachedWorkerEviction.hpp"
#include "PLOVENFaldimere/Runtime/RuntimeClientError.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerMemoryAdmissionError.hpp"
#include "PLOVENFaldimere/Runtime/ShieldedWork.hpp"
#include "PLOVENFaldimere/Workspace/LocalModelLibrary.hpp"
#include "PLOVENFaldimere/Workspace/LocalRuntimeUpdateError.hpp"
#include "PLOVENFaldimere/Workspace/SessionWorkerLoadError.hpp"

#include <algorithm>

namespace ploven {

std::shared_ptr<RuntimeServing> WorkspaceResidency::client(const UUID& sessionID) {
    // On the shared runtime nothing is recorded in workers_, so release finds no client to end for
    // such a session.
    if (!host_.usesSessionWorkers()) return host_.runtimeClient();
    if (const auto found = workers_.clients.find(sessionID); found != workers_.clients.end()) return found->second;
    std::shared_ptr<RuntimeServing> client = host_.makeSessionRuntimeClient(sessionID);
    workers_.clients.emplace(sessionID, client);
    return client;
}

QCoro::Task<bool> WorkspaceResidency::release(UUID sessionID, bool forNemotronDeactivation) {
    // Refused before anything is marked or moved, so the caller that holds the worker for the
    // deactivation finds its state untouched.
    if (!forNemotronDeactivation && workers_.nemotronDeactivations.contains(sessionID)) co_return false;
    Host& host = host_;
    const std::weak_ptr<const bool> alive = alive_;
    // A caller that marked the session first (a model selection) unmarks it itself.
    const bool marked = workers_.resetting.insert(sessionID).second;

    std::shared_ptr<RuntimeServing> client;
    // Taken out of the table before the wait, so client() cannot hand out the one being ended. The
    // local pointer keeps it alive until the wait is over.
    if (const auto found = workers_.clients.find(sessionID); found != workers_.clients.end()) {
        client = std::move(found->second);
        workers_.clients.erase(found);
        workers_.statuses[sessionID] = WorkspaceRuntimeStatus::checking;
    }
    host.signalRequestStateChange();
    // A session without a client has no process to end: it counts as released, and its remaining
    // records are still cleared below.
    bool released = true;
    if (client) {
        // Shielded: a cancelled caller (a stop while a fallback loads, say) must not cut the wait
        // short, or the bookkeeping below would never run and the session would stay marked.
        QCoro::Task<bool> termination = awaitShielded([&client] { return client->terminateWorkerAndWait(); });
        try {
            released = co_await termination;
        } catch (const std::exception&) {
            // An exception says nothing about the process, so it is treated like an exit that was
            // not confirmed.
            released = false;
        }
        // From here on the tables and the host may be gone; only the local result can still be
        // used.
        if (alive.expired()) co_return released;
    }
    if (!released) {
        // Its process may still hold memory: keep the client, the models and the reservations.
        workers_.clients.insert_or_assign(sessionID, std::move(client));
        workers_.statuses[sessionID] = WorkspaceRuntimeStatus::unavailable;
    } else {
        if (const auto loaded = workers_.loadedModelIDs.find(sessionID); loaded != workers_.loadedModelIDs.end()) {
            // A copy, because markUnloaded erases from the very set being walked.
            const std::set<std::string> modelIDs = loaded->second;
            for (const auto& modelID : modelIDs) markUnloaded(modelID, sessionID);
        }
        workers_.loadedModelIDs.erase(sessionID);
        workers_.statuses.erase(sessionID);
        // Reservations are given back on this branch only, so memory that an unconfirmed process
        // may hold is not offered to another load.
        if (const auto& supervisor = host.sessionWorkerMemorySupervisor()) supervisor->release(sessionID);
        host.refreshRequestRuntimeStatus();
    }
    if (marked) workers_.resetting.erase(sessionID);
    host.signalRequestStateChange();
    co_return released;
}

void WorkspaceResidency::refuseReleaseDuringNemotronDeactivation(const UUID& sessionID) const {
    // Refused without any exit tried: say so rather than report an unconfirmed exit.
    if (workers_.nemotronDeactivations.contains(sessionID)) {
        throw LocalRuntimeUpdateError(LocalRuntimeUpdateError::Code::nemotronDeactivationInProgress);
    }
}

QCoro::Task<void> WorkspaceResidency::enforceExclusive(UUID sessionID, std::string modelID) {
    const std::weak_ptr<const bool> alive = alive_;
    // Any content other than exactly this model forces a release. A worker holding {A} is released
    // before B loads, but kept when A is asked for again; an empty set needs nothing.
    if (const auto own = workers_.loadedModelIDs.find(sessionID);
        own != workers_.loadedModelIDs.end() && !own->second.empty() && own->second != std::set<std::string>{modelID}) {
        refuseReleaseDuringNemotronDeactivation(sessionID);
        QCoro::Task<bool> releasing = release(sessionID, false);
        const bool released = co_await releasing;
        if (alive.expired()) throw TaskCancelled();
        if (!released) throw SessionWorkerLifecycleError();
    }
    // Chosen after the session's own release, which may have let other work run.
    std::vector<UUID> holders;
    // Holders are collected first because release erases entries from this map, which would
    // invalidate the loop's iterator. A holder with an active request is passed over, so the same
    // model can stay in a busy worker while this session loads it too.
    for (const auto& [otherID, modelIDs] : workers_.loadedModelIDs) {
        if (otherID != sessionID && modelIDs.contains(modelID) && !host_.isRequestActive(otherID)) {
            holders.push_back(otherID);
        }
    }
    std::ranges::sort(holders, {}, [](const UUID& id) { return id.uuidString(); });
    for (const UUID& holder : holders) {
        refuseReleaseDuringNemotronDeactivation(holder);
        QCoro::Task<bool> releasing = release(holder, false);
        const bool released = co_await releasing;
        if (alive.expired()) throw TaskCancelled();
        // Stops at the first failure; holders already released stay released.
        if (!released) throw SessionWorkerLifecycleError();
    }
}

void WorkspaceResidency::markLoaded(const std::string& modelID, const UUID& sessionID) {
    // The assignment replaces what was recorded for the session, while the host's set only gains
    // an entry. A model held before leaves the host's set through markUnloaded, not here.
    workers_.loadedModelIDs[sessionID] = {modelID};
    std::set<std::string> loaded = host_.loadedModelIDs();
    loaded.insert(modelID);
    host_.setLoadedModelIDs(std::move(loaded));
    host_.setLoadedModelID(modelID);
}

void WorkspaceResidency::markReady(const std::string& modelID, const UUID& sessionID) {
    markLoaded(modelID, sessionID);
    workers_.statuses[sessionID] = WorkspaceRuntimeStatus::ready;
    host_.setRuntimeStatus(WorkspaceRuntimeStatus::ready);
    host_.signalRequestStateChange();
}

void WorkspaceResidency::markUnloaded(const std::string& modelID, const UUID& sessionID) {
    // The session's own entry goes first, so that the search below finds only other holders. If
    // sessions S and T both hold a model, unloading it in S leaves it in the host's set because of
    // T; unloading it in T then removes it, unless it is the protected fallback.
    if (const auto own = workers_.loadedModelIDs.find(sessionID); own != workers_.loadedModelIDs.end()) {
        own->second.erase(modelID);
    }
    const auto* pinned = std::get_if<ProtectedFallbackStatus::Protected>(&host_.protectedFallbackStatus().value);
    const bool heldElsewhere =
        std::ranges::any_of(workers_.loadedModelIDs, [&](const auto& entry) { return entry.second.contains(modelID); });
    if (!(pinned && pinned->modelID == modelID) && !heldElsewhere) {
        std::set<std::string> loaded = host_.loadedModelIDs();
        loaded.erase(modelID);
        host_.setLoadedModelIDs(std::move(loaded));
    }
    // Read after the update above. If the model shown is no longer loaded, the first in the set's
    // order takes its place: with "b" gone and {"a", "c"} left, "a" is shown, and with nothing
    // left, none.
    const std::set<std::string>& loaded = host_.loadedModelIDs();
    if (host_.loadedModelID() == modelID && !loaded.contains(modelID)) {
        host_.setLoadedModelID(loaded.empty() ? std::nullopt : std::optional<std::string>(*loaded.begin()));
    }
}

bool WorkspaceResidency::isLoaded(const std::string& modelID, const UUID& sessionID) const {
    // Looks at the session's own worker only; a model that just the shared runtime or another
    // session holds does not count.
    const auto found = workers_.loadedModelIDs.find(sessionID);
    return found != workers_.loadedModelIDs.end() && found->second.contains(modelID);
}

std::vector<UUID> WorkspaceResidency::idleCachedSessionIDs(const UUID& excluding) const {
    std::vector<IdleCachedWorkers::Candidate> candidates;
    const auto& sessions = host_.sessions();
    for (const auto& [sessionID, modelIDs] : workers_.loadedModelIDs) {
        // An entry can be empty after markUnloaded, and releasing that worker would free no model.
        // Loading and resetting workers are in the middle of a transition that a release would cut
        // across.
        if (sessionID == excluding || modelIDs.empty() || host_.isRequestActive(sessionID) ||
            workers_.loading.contains(sessionID) || workers_.resetting.contains(sessionID)) {
            continue;
        }
        // A session no longer listed counts as updated longest ago.
        const auto found = std::ranges::find(sessions, sessionID, &PLOVENSession::id);
        candidates.push_back({sessionID, found == sessions.end() ? std::nullopt : std::optional(found->updatedAt)});
    }
    return IdleCachedWorkers::leastRecentlyUpdatedFirst(std::move(candidates));
}

QCoro::Task<void> WorkspaceResidency::admitLoad(CuratedModel model, UUID sessionID) {
    Host& host = host_;
    const std::weak_ptr<const bool> alive = alive_;
    // Runs before the reservation, so that what the session's former model and idle holders of
    // this one had reserved is already given back when the budget is checked.
    auto exclusive = enforceExclusive(sessionID, model.id);
    co_await exclusive;
    if (alive.expired()) throw TaskCancelled();
    const auto& supervisor = host.sessionWorkerMemorySupervisor();
    // Without a supervisor there is no budget to check: the load goes ahead once the one-worker
    // rule is met.
    if (!supervisor) co_return;
    auto reserving = IdleCachedWorkerEviction::reserveLoad(*supervisor, idleCachedWorkers(),
                                                           host.localModels().automaticModelCaching(), sessionID,
                                                           model.id, *model.revision);
    const LocalMemoryAdmissionRecord record = co_await reserving;
    if (alive.expired()) throw TaskCancelled();
    // Every decision other than admit ends the load, and the error carries the whole record of the
    // decision.
    if (record.decision() != LocalMemoryAdmissionDecision::admit) throw SessionWorkerMemoryAdmissionError(record);
}

QCoro::Task<void> WorkspaceResidency::loadAdmitted(CuratedModel model, UUID sessionID,
                                                   std::shared_ptr<RuntimeServing> client) {
    Host& host = host_;
    const std::weak_ptr<const bool> alive = alive_;
    // The model must carry a revision, since it is dereferenced here. Nothing in this method
    // records the model as loaded; that is left to markLoaded or markReady.
    const std::string revision = *model.revision;
    if (PLOVENQwen4Policy::matches(model.id, revision)) {
        auto headroom = host.configureQwen4ExternalHeadroom(sessionID, client);
        co_await headroom;
        if (alive.expired()) throw TaskCancelled();
    }
    auto loading = client->load(model.id, revision);
    const RuntimeEvent answer = co_await loading;
    if (alive.expired()) throw TaskCancelled();
    // A refused load can arrive as an ordinary event rather than an exception, so the kind is
    // tested and the event's message becomes the error.
    if (answer.kind != RuntimeEventKind::ready) throw SessionWorkerLoadError(answer.message);
    auto retaining = host.applyRetentionPreference(model, client);
    co_await retaining;
    if (alive.expired()) throw TaskCancelled();
    const auto& supervisor = host.sessionWorkerMemorySupervisor();
    // The commit comes last, once the model is loaded and its retention is set; a failure in an
    // earlier step leaves the reservation uncommitted. When the commit is refused, the model is
    // unloaded again and the load fails.
    if (supervisor && !supervisor->commitLoad(sessionID, model.id)) {
        try {
            auto unloading = client->unload(model.id, revision);
            co_await unloading;
        } catch (const std::exception&) {
            // The caller's failure handling ends the worker anyway.
            logIgnoredFailure(*applicationLogger(workspaceLogCategory),
                              "Unloading a model whose load was not committed");
        }
        if (alive.expired()) throw TaskCancelled();
        // Reached whether the unload succeeded or threw, so the session keeps no reservation for a
        // load that is reported as failed.
        supervisor->release(sessionID);
        throw RuntimeClientError(RuntimeClientError::Code::invalidEvent);
    }
}

}  // namespace ploven
