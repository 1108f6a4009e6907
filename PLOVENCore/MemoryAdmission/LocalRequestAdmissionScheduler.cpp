/*
 * Decides whether a Local request runs now, waits or is refused, keeping a first-in, first-out
 * queue per model on top of the memory manager's ledger. A submitted request is checked, then
 * either reserved at once or queued; releases, cancellations and budget or pressure changes later
 * retry the queue heads. An admitted request stays prepared until it is activated, and its session
 * and model stay recorded until it is cancelled or released. Public operations hold the
 * scheduler's mutex while they call the manager, so queue state and reservations change together.
 * Private helpers take no lock and rely on the caller holding it.
 */
#include "PLOVENCore/MemoryAdmission/LocalRequestAdmissionScheduler.hpp"

#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestAdmissionRefusal.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestMemoryError.hpp"
#include "PLOVENCore/MemoryAdmission/PLOVENRequestFingerprint.hpp"
#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetPolicy.hpp"

#include <algorithm>
#include <utility>

namespace ploven {

namespace {

using Error = LocalRequestMemoryError;

// Pressure is the one cause reported separately; whatever else kept the request out is shown as
// waiting for memory.
LocalRequestQueueReason waitingReason(const LocalRequestOutputBudgetAdmission& admission) {
    return admission.reasonCode == LocalRequestMemoryReasonCode::pressureBlocksNewWork
               ? LocalRequestQueueReason::waitingForPressureRecovery
               : LocalRequestQueueReason::waitingForMemory;
}

void append(std::vector<LocalRequestOutputBudgetAdmission>& to, std::vector<LocalRequestOutputBudgetAdmission> from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

LocalRequestAdmissionScheduler::LocalRequestAdmissionScheduler(std::shared_ptr<LocalMemorySafetyManager> memoryManager,
                                                               std::uint64_t reservedHeadroomBytes)
    : memoryManager_(std::move(memoryManager)), reservedHeadroomBytes_(reservedHeadroomBytes) {}

LocalRequestSchedulingOutcome LocalRequestAdmissionScheduler::submit(const LocalRequestAdmissionRequest& request,
                                                                     Date now) {
    const std::lock_guard lock(mutex_);
    // Session entries cover prepared and active requests alike, so an id stays a duplicate until
    // `forget` drops it. Remembered refusals are not looked at, so a refused id may be submitted
    // again.
    if (queuedRequestIDs_.contains(request.requestID) || sessionByRequestID_.contains(request.requestID)) {
        throw Error(Error::Code::duplicateRequest);
    }
    checkSubmission(request);
    // A queue exists in the map only while it has entries, so finding the key means somebody is
    // already waiting. Joining behind them without trying memory keeps a small newcomer from
    // overtaking a larger request at the head.
    if (queuesByModel_.contains(request.modelID)) {
        return LocalRequestSchedulingOutcome::waiting(
            enqueue(request, LocalRequestQueueReason::waitingForEarlierRequest, now));
    }
    LocalRequestOutputBudgetAdmission admission = reserve(request);
    if (admission.decision != LocalMemoryAdmissionDecision::admit) {
        if (isPermanentRefusal(request, admission)) throw LocalRequestAdmissionRefusal(std::move(admission.budget));
        return LocalRequestSchedulingOutcome::waiting(enqueue(request, waitingReason(admission), now));
    }
    // `modelByRequestID_` lists prepared and active requests, so a match means the model already
    // has admitted work. The check comes after the reservation attempt, which lets a request that
    // can never fit be refused right away instead of waiting behind that work.
    const bool busy = std::ranges::any_of(modelByRequestID_,
                                          [&request](const auto& entry) { return entry.second == request.modelID; });
    if (busy) {
        // The reservation made just above is still prepared, so this gives its memory back.
        // Calling it for an id without a reservation would instead mark the id as cancelled, and
        // the queued request would then fail when its turn came.
        memoryManager_->cancelPreparedRequest(request.requestID);
        return LocalRequestSchedulingOutcome::waiting(
            enqueue(request, LocalRequestQueueReason::waitingForEarlierRequest, now));
    }
    storeAdmission(request, admission);
    return LocalRequestSchedulingOutcome::admitted(std::move(admission));
}

bool LocalRequestAdmissionScheduler::cancelQueued(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    std::string modelID;
    if (!removeQueued(requestID, modelID)) return false;
    // Removing the head may expose a smaller request that fits now, so this queue is tried again.
    // No memory was freed, so other models' queues have nothing to gain.
    reevaluateQuietly(modelID, false);
    return true;
}

std::vector<UUID> LocalRequestAdmissionScheduler::removeQueuedRequests(const UUID& sessionID) {
    const std::lock_guard lock(mutex_);
    std::vector<UUID> removed;
    std::vector<std::string> affectedModels;
    for (auto queue = queuesByModel_.begin(); queue != queuesByModel_.end();) {
        const auto removedBefore = removed.size();
        std::erase_if(queue->second, [&](const QueuedRequest& entry) {
            if (entry.request.sessionID != sessionID) return false;
            removed.push_back(entry.request.requestID);
            return true;
        });
        // Only queues that lost an entry and still have some left need another try; emptied ones
        // are erased on the next line to keep the rule that a queue in the map is never empty.
        if (removed.size() != removedBefore && !queue->second.empty()) affectedModels.push_back(queue->first);
        queue = queue->second.empty() ? queuesByModel_.erase(queue) : std::next(queue);
    }
    for (const UUID& requestID : removed) queuedRequestIDs_.erase(requestID);
    std::erase_if(refusedByRequestID_, [&sessionID](const auto& entry) { return entry.second.sessionID == sessionID; });
    // Runs after the map has been pruned, because it drops the ids the map no longer holds. In the
    // other order nothing would be removed here and stale ids would take up places in the refusal
    // limit.
    std::erase_if(refusalOrder_, [this](const UUID& requestID) { return !refusedByRequestID_.contains(requestID); });
    // Left until the walk above has ended and the id set is up to date, since re-evaluation itself
    // erases queues from the same map.
    for (const std::string& modelID : affectedModels) reevaluateQuietly(modelID, false);
    return removed;
}

std::vector<LocalRequestQueueRecord> LocalRequestAdmissionScheduler::queueSnapshot(
    const std::optional<std::string>& modelID) const {
    const std::lock_guard lock(mutex_);
    return recordsLocked(modelID);
}

LocalRequestSchedulerSnapshot LocalRequestAdmissionScheduler::schedulerSnapshot(Date capturedAt) const {
    const std::lock_guard lock(mutex_);
    LocalRequestSchedulerSnapshot snapshot{
        .policyVersion = policyVersion,
        .capturedAt = capturedAt,
        .preparedRequestCount = static_cast<std::int64_t>(admittedByRequestID_.size()),
    };
    // Counts use the reported reasons, not the stored ones. With three requests queued for one
    // model and its head short of memory, the result is one `waitingForMemory` and two
    // `waitingForEarlierRequest`.
    for (const LocalRequestQueueRecord& record : recordsLocked(std::nullopt)) {
        ++snapshot.queuedRequestCount;
        ++snapshot.queuedByModel[record.modelID];
        ++snapshot.queuedByReason[std::string(enumText(record.reason))];
        if (!snapshot.oldestQueuedAt || record.enqueuedAt < *snapshot.oldestQueuedAt) {
            snapshot.oldestQueuedAt = record.enqueuedAt;
        }
    }
    return snapshot;
}

// An admitted or waiting answer can be read repeatedly, but a refusal is handed out once: reading
// it forgets it, and asking again gives nothing. An activated request is no longer in the admitted
// map, so its admission is not returned here either.
std::optional<LocalRequestSchedulingOutcome> LocalRequestAdmissionScheduler::outcome(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    if (const auto admitted = admittedByRequestID_.find(requestID); admitted != admittedByRequestID_.end()) {
        return LocalRequestSchedulingOutcome::admitted(admitted->second);
    }
    if (queuedRequestIDs_.contains(requestID)) {
        for (LocalRequestQueueRecord& record : recordsLocked(std::nullopt)) {
            if (record.requestID == requestID) return LocalRequestSchedulingOutcome::waiting(std::move(record));
        }
    }
    if (auto refused = forgetRefusal(requestID)) {
        return LocalRequestSchedulingOutcome::refused(std::move(refused->budget));
    }
    return std::nullopt;
}

bool LocalRequestAdmissionScheduler::activateRequest(const UUID& requestID, const UUID& sessionID,
                                                     const std::string& modelID, const std::string& revision,
                                                     const std::string& transmittedTextSHA256,
                                                     std::int64_t maximumOutputTokens) {
    const std::lock_guard lock(mutex_);
    const auto session = sessionByRequestID_.find(requestID);
    // The manager is not told the session, so ownership is checked here, before the reservation
    // changes state.
    if (session == sessionByRequestID_.end() || session->second != sessionID) return false;
    if (!memoryManager_->activateRequest(requestID, modelID, revision, transmittedTextSHA256, maximumOutputTokens)) {
        return false;
    }
    // Only the prepared admission goes. The session and model entries stay, so that the running
    // request still blocks a duplicate id and still counts as work on its model until it is
    // released.
    admittedByRequestID_.erase(requestID);
    return true;
}

bool LocalRequestAdmissionScheduler::cancel(const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    std::string modelID;
    // The queue and the refusals are searched before the manager is asked, because the manager
    // would remember an id without a reservation as cancelled. When neither has the id and the
    // manager holds no reservation, that memory is what makes a later `submit` of it throw
    // `requestCancelled`.
    if (removeQueued(requestID, modelID)) {
        reevaluateQuietly(modelID, false);
        return true;
    }
    if (forgetRefusal(requestID)) return true;
    if (!memoryManager_->cancelPreparedRequest(requestID)) return false;
    const auto model = modelByRequestID_.find(requestID);
    if (model != modelByRequestID_.end()) {
        // Copied before `forget` erases the entry it comes from.
        modelID = model->second;
        forget(requestID);
        reevaluateQuietly(modelID, true);
    }
    return true;
}

std::vector<LocalRequestOutputBudgetAdmission> LocalRequestAdmissionScheduler::releaseRequestAndReevaluate(
    const UUID& requestID, const std::string& modelID) {
    const std::lock_guard lock(mutex_);
    memoryManager_->releaseRequest(requestID);
    forget(requestID);
    forgetRefusal(requestID);
    return reevaluateAfterRelease(modelID);
}

std::vector<LocalRequestOutputBudgetAdmission> LocalRequestAdmissionScheduler::releaseRequestAndReevaluate(
    const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    std::optional<std::string> modelID;
    // Looked up before `forget` removes the entry. An id without a recorded model still gets the
    // pass over all queues.
    if (const auto model = modelByRequestID_.find(requestID); model != modelByRequestID_.end()) modelID = model->second;
    memoryManager_->releaseRequest(requestID);
    forget(requestID);
    forgetRefusal(requestID);
    return reevaluateAfterRelease(modelID);
}

std::vector<LocalRequestOutputBudgetAdmission> LocalRequestAdmissionScheduler::releaseCommitmentAndReevaluate(
    const std::string& modelID) {
    const std::lock_guard lock(mutex_);
    memoryManager_->releaseCommitment(modelID);
    return reevaluateAfterRelease(modelID);
}

std::vector<LocalRequestOutputBudgetAdmission> LocalRequestAdmissionScheduler::releaseLoadReservationAndReevaluate(
    const UUID& reservationID) {
    const std::lock_guard lock(mutex_);
    memoryManager_->releaseReservation(reservationID);
    return reevaluateLocked(std::nullopt);
}

std::vector<LocalRequestOutputBudgetAdmission> LocalRequestAdmissionScheduler::releaseExternalRequestAndReevaluate(
    const UUID& requestID) {
    const std::lock_guard lock(mutex_);
    memoryManager_->releaseExternalRequest(requestID);
    return reevaluateLocked(std::nullopt);
}

std::vector<LocalRequestOutputBudgetAdmission> LocalRequestAdmissionScheduler::setConfiguredMaxBytesAndReevaluate(
    std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    memoryManager_->setConfiguredMaxBytes(bytes);
    // All queues are tried whether the limit rose or fell: a higher one may admit heads, while a
    // lower one may turn a waiting head into a permanent refusal, which is recorded in this pass.
    return reevaluateLocked(std::nullopt);
}

std::vector<LocalRequestOutputBudgetAdmission> LocalRequestAdmissionScheduler::setPressureAndReevaluate(
    LocalMemoryPressure pressure) {
    const std::lock_guard lock(mutex_);
    memoryManager_->setPressure(pressure);
    return reevaluateLocked(std::nullopt);
}

std::vector<LocalRequestOutputBudgetAdmission> LocalRequestAdmissionScheduler::reevaluate(
    const std::optional<std::string>& modelID) {
    const std::lock_guard lock(mutex_);
    return reevaluateLocked(modelID);
}

LocalRequestOutputBudgetAdmission LocalRequestAdmissionScheduler::reserve(const LocalRequestAdmissionRequest& request) {
    return memoryManager_->reserveRequestOutputBudget(request, headroomFor(request));
}

LocalRequestQueueRecord LocalRequestAdmissionScheduler::enqueue(const LocalRequestAdmissionRequest& request,
                                                                LocalRequestQueueReason reason, Date now) {
    auto& queue = queuesByModel_[request.modelID];
    queue.push_back(QueuedRequest{.request = request, .enqueuedAt = now, .reason = reason});
    queuedRequestIDs_.insert(request.requestID);
    const auto position = static_cast<std::int64_t>(queue.size());
    // The entry keeps the reason it was queued with, but only position 1 reports it. A request
    // queued third for lack of memory would be returned with position 3 and
    // `waitingForEarlierRequest`.
    return LocalRequestQueueRecord{
        .requestID = request.requestID,
        .sessionID = request.sessionID,
        .modelID = request.modelID,
        .revision = request.revision,
        .position = position,
        .reason = position == 1 ? reason : LocalRequestQueueReason::waitingForEarlierRequest,
        .enqueuedAt = now,
    };
}

// A queued request is tried only later, so anything that would make every later reservation
// attempt fail is refused before it can wait at the head of a queue.
void LocalRequestAdmissionScheduler::checkSubmission(const LocalRequestAdmissionRequest& request) const {
    // The cancellation is used up by this check, so it stops one submission; the same id passes
    // here the next time.
    if (memoryManager_->consumeCancellation(request.requestID)) throw Error(Error::Code::requestCancelled);
    if (!PLOVENRequestFingerprint::isValidSHA256(request.transmittedTextSHA256)) {
        throw Error(Error::Code::invalidTransmittedTextDigest);
    }
    const auto blockBytes = request.profile.bytesPerAllocationBlockUpperBound();
    if (!blockBytes || *blockBytes == 0) throw Error(Error::Code::invalidProfile);
    // Resolved with no memory figures, so a result below 1 comes from the prompt, the context or
    // the runtime cap. Freed memory could not change that, hence a refusal instead of a place in
    // the queue.
    PLOVENOutputBudgetResolution withoutMemory = PLOVENOutputBudgetPolicy::resolve(
        request.requestedMaxOutputTokens, request.exactPromptTokens, request.validatedModelContextTokens,
        request.runtimeOutputCapTokens, std::nullopt, std::nullopt);
    if (withoutMemory.effectiveOutputTokens < 1) throw LocalRequestAdmissionRefusal(std::move(withoutMemory));
}

bool LocalRequestAdmissionScheduler::isPermanentRefusal(const LocalRequestAdmissionRequest& request,
                                                        const LocalRequestOutputBudgetAdmission& admission) const {
    if (LocalRequestAdmissionRefusal::exhaustsContext(admission.budget)) return true;
    if (admission.reasonCode != LocalRequestMemoryReasonCode::insufficientEffectiveBudget) return false;
    // The result is optional, and an absent value does not equal 0. Only a calculated 0 is
    // permanent; when the idle figure cannot be worked out, the request waits.
    return memoryManager_->admissibleOutputTokensWhenIdle(request.modelID, request.exactPromptTokens,
                                                          headroomFor(request), request.profile) == 0;
}

void LocalRequestAdmissionScheduler::storeAdmission(const LocalRequestAdmissionRequest& request,
                                                    const LocalRequestOutputBudgetAdmission& admission) {
    admittedByRequestID_.insert_or_assign(request.requestID, admission);
    sessionByRequestID_.insert_or_assign(request.requestID, request.sessionID);
    modelByRequestID_.insert_or_assign(request.requestID, request.modelID);
}

void LocalRequestAdmissionScheduler::forget(const UUID& requestID) {
    admittedByRequestID_.erase(requestID);
    sessionByRequestID_.erase(requestID);
    modelByRequestID_.erase(requestID);
}

void LocalRequestAdmissionScheduler::rememberRefusal(const LocalRequestAdmissionRequest& request,
                                                     PLOVENOutputBudgetResolution budget) {
    const Refusal refusal{.sessionID = request.sessionID, .budget = std::move(budget)};
    // An id that is already remembered gets the new budget but keeps its place in the order.
    // Pushing it again would leave two order entries for one map entry and upset the eviction
    // below.
    if (!refusedByRequestID_.insert_or_assign(request.requestID, refusal).second) return;
    refusalOrder_.push_back(request.requestID);
    if (refusalOrder_.size() > maximumRefusedOutcomes) {
        refusedByRequestID_.erase(refusalOrder_.front());
        refusalOrder_.pop_front();
    }
}

std::optional<LocalRequestAdmissionScheduler::Refusal> LocalRequestAdmissionScheduler::forgetRefusal(
    const UUID& requestID) {
    auto refused = refusedByRequestID_.extract(requestID);
    if (!refused) return std::nullopt;
    std::erase(refusalOrder_, requestID);
    return std::move(refused.mapped());
}

// `modelID` is written only when the result is true. It is copied from the map key before the
// queue may be erased, as the key dies with it.
bool LocalRequestAdmissionScheduler::removeQueued(const UUID& requestID, std::string& modelID) {
    if (!queuedRequestIDs_.contains(requestID)) return false;
    for (auto queue = queuesByModel_.begin(); queue != queuesByModel_.end(); ++queue) {
        auto& entries = queue->second;
        const auto found = std::ranges::find_if(
            entries, [&requestID](const QueuedRequest& entry) { return entry.request.requestID == requestID; });
        if (found == entries.end()) continue;
        entries.erase(found);
        modelID = queue->first;
        if (entries.empty()) queuesByModel_.erase(queue);
        queuedRequestIDs_.erase(requestID);
        return true;
    }
    return false;
}

std::vector<LocalRequestOutputBudgetAdmission> LocalRequestAdmissionScheduler::reevaluateLocked(
    const std::optional<std::string>& modelID) {
    // Names are copied first because the loop below erases queues from the map it would otherwise
    // be walking.
    std::vector<std::string> models;
    if (modelID) {
        if (queuesByModel_.contains(*modelID)) models.push_back(*modelID);
    } else {
        for (const auto& entry : queuesByModel_) models.push_back(entry.first);
    }
    std::vector<LocalRequestOutputBudgetAdmission> admissions;
    for (const std::string& model : models) {
        // Each round settles the head or stops. If the first request fits, the second can never
        // fit and the third lacks memory for now, the first is returned, the second is remembered
        // as refused, and the third stays as head with a fresh reason. Nothing behind a waiting
        // head is tried.
        while (true) {
            const auto queue = queuesByModel_.find(model);
            if (queue == queuesByModel_.end()) break;
            QueuedRequest& head = queue->second.front();
            LocalRequestOutputBudgetAdmission admission = reserve(head.request);
            if (admission.decision != LocalMemoryAdmissionDecision::admit) {
                if (!isPermanentRefusal(head.request, admission)) {
                    head.reason = waitingReason(admission);
                    break;
                }
                // It could never be admitted: answer it as refused and try the entry behind it.
                rememberRefusal(head.request, std::move(admission.budget));
            } else {
                storeAdmission(head.request, admission);
                admissions.push_back(std::move(admission));
            }
            // `head` refers into the queue, so its request is stored or refused before this point
            // and the id is read before the entry is erased.
            queuedRequestIDs_.erase(head.request.requestID);
            queue->second.erase(queue->second.begin());
            if (queue->second.empty()) queuesByModel_.erase(queue);
        }
    }
    return admissions;
}

std::vector<LocalRequestOutputBudgetAdmission> LocalRequestAdmissionScheduler::reevaluateAfterRelease(
    const std::optional<std::string>& modelID) {
    std::vector<LocalRequestOutputBudgetAdmission> admissions;
    // The model whose request or commitment ended gets the first chance at the freed memory. The
    // second pass covers the remaining queues and cannot repeat an admission, since admitted
    // entries have left their queue.
    if (modelID) admissions = reevaluateLocked(modelID);
    append(admissions, reevaluateLocked(std::nullopt));
    return admissions;
}

void LocalRequestAdmissionScheduler::reevaluateQuietly(const std::optional<std::string>& modelID,
                                                       bool memoryReleased) {
    // Callers have already finished their cancellation or removal, so a failing retry is logged
    // instead of making that operation fail. New admissions are not returned, but they are stored,
    // and `outcome` can still report them.
    try {
        if (memoryReleased) {
            reevaluateAfterRelease(modelID);
        } else {
            reevaluateLocked(modelID);
        }
    } catch (const std::exception& error) {
        static const auto log = logger(serviceLogSubsystem, "RequestAdmission");
        log->warn("Request queue re-evaluation stopped: {}", error.what());
    }
}

std::vector<LocalRequestQueueRecord> LocalRequestAdmissionScheduler::recordsLocked(
    const std::optional<std::string>& modelID) const {
    std::vector<LocalRequestQueueRecord> records;
    for (const auto& [model, entries] : queuesByModel_) {
        if (modelID && model != *modelID) continue;
        for (std::size_t index = 0; index < entries.size(); ++index) {
            const QueuedRequest& entry = entries[index];
            records.push_back(LocalRequestQueueRecord{
                .requestID = entry.request.requestID,
                .sessionID = entry.request.sessionID,
                .modelID = model,
                .revision = entry.request.revision,
                .position = static_cast<std::int64_t>(index + 1),
                .reason = index == 0 ? entry.reason : LocalRequestQueueReason::waitingForEarlierRequest,
                .enqueuedAt = entry.enqueuedAt,
            });
        }
    }
    return records;
}

std::uint64_t LocalRequestAdmissionScheduler::headroomFor(const LocalRequestAdmissionRequest& request) const {
    // An explicit 0 counts as a value and is kept; the default applies only when the field is
    // absent. Reservation and the idle check both use this figure, so they judge a request by the
    // same headroom.
    return request.reservedHeadroomBytes.value_or(reservedHeadroomBytes_);
}

}  // namespace ploven
