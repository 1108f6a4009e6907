/*
 * Answers every question about a session's request from one map entry holding an optional stage
 * and an optional submission. Readers go through `find` or the typed `stage` lookup, so a session
 * without an entry and one in another stage both come back as nothing. `setSubmission` and `enter`
 * make the entry when needed, while `eraseSubmission` and `leaveStage` clear their half and let
 * `dropIfEmpty` remove an entry with neither half left. Request identifiers guard the moves
 * between Preparing and Queued, so a late call for an earlier request changes nothing.
 */
#include "PLOVENFaldimere/Workspace/WorkspaceSessionRequests.hpp"

#include <utility>

namespace ploven {

using Request = WorkspaceSessionRequest;

// The pointer leads into the map: other sessions coming and going leave it valid, but removing
// this session's entry ends it.
const Request* WorkspaceSessionRequests::find(const UUID& sessionID) const {
    const auto found = requests_.find(sessionID);
    return found == requests_.end() ? nullptr : &found->second;
}

std::set<UUID> WorkspaceSessionRequests::activeSessionIDs() const {
    std::set<UUID> active;
    for (const auto& [sessionID, request] : requests_) {
        // A failed submission stays for its sentence only: counting it would keep every session from
        // sending until the failed session sends again, which it cannot.
        if (request.stage || (request.submission && !request.submission->failureMessage)) active.insert(sessionID);
    }
    return active;
}

bool WorkspaceSessionRequests::isActive(const UUID& sessionID) const {
    const Request* request = find(sessionID);
    return request && request->stage;
}

WorkspaceSessionRequestPhase WorkspaceSessionRequests::phase(const UUID& sessionID) const {
    using Phase = WorkspaceSessionRequestPhase;
    const Request* request = find(sessionID);
    if (!request || !request->stage) return {Phase::Idle{}};
    // One overload for each stage and no generic fallback: a stage added to the variant does not
    // compile here until it is given a phase.
    struct Visitor {
        Phase operator()(const Request::WaitingForModel&) const { return {Phase::PreparingModel{}}; }
        Phase operator()(const Request::Preparing&) const { return {Phase::Preflighting{}}; }
        Phase operator()(const Request::Queued& queued) const { return {Phase::Waiting{queued.record}}; }
        Phase operator()(const Request::Generating&) const { return {Phase::Generating{}}; }
    };
    return std::visit(Visitor{}, *request->stage);
}

std::optional<PendingSessionSubmission> WorkspaceSessionRequests::pendingSubmission(const UUID& sessionID) const {
    const Request* request = find(sessionID);
    return request ? request->submission : std::nullopt;
}

// Queued carries on the identifier of the Preparing it came from, so the answer stays the same
// while a request moves between the two.
std::optional<UUID> WorkspaceSessionRequests::preparingRequestID(const UUID& sessionID) const {
    if (const auto* preparing = stage<Request::Preparing>(sessionID)) return preparing->requestID;
    if (const auto* queued = stage<Request::Queued>(sessionID)) return queued->requestID;
    return std::nullopt;
}

std::optional<UUID> WorkspaceSessionRequests::generatingRequestID(const UUID& sessionID) const {
    if (const auto* generating = stage<Request::Generating>(sessionID)) return generating->requestID;
    return std::nullopt;
}

std::optional<UUID> WorkspaceSessionRequests::companionActiveRequestID(const UUID& sessionID) const {
    if (!isActive(sessionID)) return std::nullopt;
    if (const auto generating = generatingRequestID(sessionID)) return generating;
    if (const auto preparing = preparingRequestID(sessionID)) return preparing;
    // Reached only in WaitingForModel, the one stage without an identifier of its own.
    if (const auto submission = pendingSubmission(sessionID)) return submission->requestID;
    return std::nullopt;
}

// The deadline's presence counts, not its progress: a deadline task that has finished still reads
// as stopping until the field is reset or the stage is left.
bool WorkspaceSessionRequests::isStopping(const UUID& sessionID) const {
    const auto* generating = stage<Request::Generating>(sessionID);
    return generating && generating->cancellationDeadline;
}

bool WorkspaceSessionRequests::isHardStopAvailable(const UUID& sessionID) const {
    const auto* generating = stage<Request::Generating>(sessionID);
    return generating && generating->hardStopAvailable;
}

void WorkspaceSessionRequests::setSubmission(const UUID& sessionID, PendingSessionSubmission submission) {
    requests_[sessionID].submission = std::move(submission);
}

// For changes in place, where `pendingSubmission` hands out a copy. The pointer must not be used
// after `eraseSubmission` or `erase`.
PendingSessionSubmission* WorkspaceSessionRequests::submission(const UUID& sessionID) {
    const auto found = requests_.find(sessionID);
    return found == requests_.end() || !found->second.submission ? nullptr : &*found->second.submission;
}

void WorkspaceSessionRequests::eraseSubmission(const UUID& sessionID) {
    const auto found = requests_.find(sessionID);
    if (found == requests_.end()) return;
    found->second.submission.reset();
    dropIfEmpty(found);
}

// The former stage is destroyed with all it held, so what must survive has to be copied into the
// new one first. Pointers taken earlier from `stage`, `preparationTask` or `generation` must not
// be used afterwards.
void WorkspaceSessionRequests::enter(const UUID& sessionID, Request::Stage stage) {
    requests_[sessionID].stage = std::move(stage);
}

void WorkspaceSessionRequests::leaveStage(const UUID& sessionID) {
    const auto found = requests_.find(sessionID);
    if (found == requests_.end()) return;
    found->second.stage.reset();
    dropIfEmpty(found);
}

// With R1 in Preparing, a first call for R1 moves it to Queued, a second only swaps the record,
// and a call for R2 returns false.
bool WorkspaceSessionRequests::queue(const UUID& sessionID, const UUID& requestID,
                                     const LocalRequestQueueRecord& record) {
    if (auto* queued = stage<Request::Queued>(sessionID); queued && queued->requestID == requestID) {
        queued->record = record;
        return true;
    }
    const auto* preparing = stage<Request::Preparing>(sessionID);
    if (!preparing || preparing->requestID != requestID) return false;
    // The new stage is complete, with its copy of the task, before `enter` replaces the one
    // `preparing` points into.
    enter(sessionID, Request::Queued{requestID, preparing->task, record});
    return true;
}

void WorkspaceSessionRequests::leaveQueue(const UUID& sessionID, const UUID& requestID) {
    const auto* queued = stage<Request::Queued>(sessionID);
    if (queued && queued->requestID == requestID) enter(sessionID, Request::Preparing{requestID, queued->task});
}

AsyncTask* WorkspaceSessionRequests::preparationTask(const UUID& sessionID, const UUID& requestID) {
    if (auto* preparing = stage<Request::Preparing>(sessionID); preparing && preparing->requestID == requestID)
        return &preparing->task;
    if (auto* queued = stage<Request::Queued>(sessionID); queued && queued->requestID == requestID)
        return &queued->task;
    return nullptr;
}

// True means that no preparation is left, not that one was ended: a session that is generating or
// waiting for its model also gets true, and its stage is kept.
bool WorkspaceSessionRequests::clearPreparation(const UUID& sessionID, const std::optional<UUID>& requestID) {
    const auto preparing = preparingRequestID(sessionID);
    if (!preparing) return true;
    if (requestID && *preparing != *requestID) return false;
    leaveStage(sessionID);
    return true;
}

Request::Generating* WorkspaceSessionRequests::generation(const UUID& sessionID, const UUID& requestID) {
    auto* generating = stage<Request::Generating>(sessionID);
    return generating && generating->requestID == requestID ? generating : nullptr;
}

// Runs after the caller has reset its half, since it tests both. The iterator may be gone
// afterwards.
void WorkspaceSessionRequests::dropIfEmpty(std::map<UUID, Request>::iterator request) {
    if (!request->second.stage && !request->second.submission) requests_.erase(request);
}

}  // namespace ploven
