/*
 * Answers which stage of a request holds a session by looking it up in the stage tables. The
 * queries store nothing, so each answer follows the tables as they stand at the call. One session
 * can appear in several tables at once, so the order of the lookups decides which stage is
 * reported. Only clearPreparation writes.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceRequestTables.hpp"

namespace ploven {

std::set<UUID> WorkspaceRequestTables::activeSessionIDs() const {
    std::set<UUID> active;
    // A failed submission stays for its sentence only: counting it would keep every session from
    // sending until the failed session sends again, which it cannot.
    for (const auto& [sessionID, submission] : pendingSubmissions) {
        if (!submission.failureMessage) active.insert(sessionID);
    }
    for (const auto& entry : readinessTasks) active.insert(entry.first);
    for (const auto& entry : preparationIDs) active.insert(entry.first);
    for (const auto& entry : generationIDs) active.insert(entry.first);
    return active;
}

bool WorkspaceRequestTables::isActive(const UUID& sessionID) const {
    // Narrower than activeSessionIDs(): a pending submission that has not failed counts there but
    // not here.
    return readinessTasks.contains(sessionID) || preparationIDs.contains(sessionID) ||
           generationIDs.contains(sessionID);
}

WorkspaceSessionRequestPhase WorkspaceRequestTables::phase(const UUID& sessionID) const {
    using Phase = WorkspaceSessionRequestPhase;
    // Tested from the latest stage back. A session with both a queue record and a preparation ID
    // reports Waiting; with those two tests swapped it would report Preflighting.
    if (generationIDs.contains(sessionID)) return {Phase::Generating{}};
    if (const auto record = queueRecords.find(sessionID); record != queueRecords.end())
        return {Phase::Waiting{record->second}};
    if (preparationIDs.contains(sessionID)) return {Phase::Preflighting{}};
    if (readinessTasks.contains(sessionID)) return {Phase::PreparingModel{}};
    return {Phase::Idle{}};
}

std::optional<UUID> WorkspaceRequestTables::companionActiveRequestID(const UUID& sessionID) const {
    // Because of this test, the pending submission below is consulted only while a model wait
    // runs; a submission alone yields no ID.
    if (!isActive(sessionID)) return std::nullopt;
    if (const auto found = generationIDs.find(sessionID); found != generationIDs.end()) return found->second;
    if (const auto found = preparationIDs.find(sessionID); found != preparationIDs.end()) return found->second;
    if (const auto found = pendingSubmissions.find(sessionID); found != pendingSubmissions.end()) {
        return found->second.requestID;
    }
    return std::nullopt;
}

bool WorkspaceRequestTables::clearPreparation(const UUID& sessionID, const std::optional<UUID>& requestID) {
    // With B under preparation, a call for A returns false, so a late end of A cannot wipe B's
    // entries; a call for B or without an ID clears them. With nothing under preparation the call
    // also succeeds and removes any leftover task or queue record.
    if (requestID) {
        const auto found = preparationIDs.find(sessionID);
        if (found != preparationIDs.end() && found->second != *requestID) return false;
    }
    preparationTasks.erase(sessionID);
    preparationIDs.erase(sessionID);
    queueRecords.erase(sessionID);
    return true;
}

}  // namespace ploven
