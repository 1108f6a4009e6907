#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemorySafetyManager.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestAdmissionRequest.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestQueueReason.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestSchedulerSnapshot.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestSchedulingOutcome.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ploven {

// Decides whether a preflighted generation request may start now or must wait, and keeps the
// waiting requests in one first-in, first-out queue per model. Every reservation goes through
// the process's memory safety manager. Thread-safe: each call runs alone behind one mutex, held
// also while the manager answers (the manager never calls back), so every step sees the tables
// as the previous call left them.
//
// Waiting never blocks a queue for ever: a request whose output budget is 0 for a reason that
// waiting cannot change is refused (`LocalRequestAdmissionRefusal` from `submit`, a refused
// outcome when found at re-evaluation), and every removal, cancellation or release of memory
// re-evaluates the queues it may unblock.
class LocalRequestAdmissionScheduler {
public:
    static constexpr std::int64_t policyVersion = 1;
    // Refusals found at re-evaluation are kept this many at most until they are read; the oldest
    // is forgotten first.
    static constexpr std::size_t maximumRefusedOutcomes = 4096;

    LocalRequestAdmissionScheduler(std::shared_ptr<LocalMemorySafetyManager> memoryManager,
                                   std::uint64_t reservedHeadroomBytes);

    LocalRequestAdmissionScheduler(const LocalRequestAdmissionScheduler&) = delete;
    LocalRequestAdmissionScheduler& operator=(const LocalRequestAdmissionScheduler&) = delete;

    // Admitted only when the model has no queue and no unreleased admitted request. Throws
    // `LocalRequestMemoryError`, `PLOVENOutputBudgetError` or `LocalRequestAdmissionRefusal`;
    // then the request is neither queued nor admitted.
    LocalRequestSchedulingOutcome submit(const LocalRequestAdmissionRequest& request, Date now);
    // The model's queue is re-evaluated after a removal.
    bool cancelQueued(const UUID& requestID);
    // The removed identifiers, model by model in ascending model order, each in queue order.
    std::vector<UUID> removeQueuedRequests(const UUID& sessionID);
    std::vector<LocalRequestQueueRecord> queueSnapshot(const std::optional<std::string>& modelID) const;
    LocalRequestSchedulerSnapshot schedulerSnapshot(Date capturedAt) const;
    // A refused request answers its refusal once and is then forgotten; unread refusals are kept
    // up to `maximumRefusedOutcomes`.
    std::optional<LocalRequestSchedulingOutcome> outcome(const UUID& requestID);
    bool activateRequest(const UUID& requestID, const UUID& sessionID, const std::string& modelID,
                         const std::string& revision, const std::string& transmittedTextSHA256,
                         std::int64_t maximumOutputTokens);
    // False only for a request whose reservation is active.
    bool cancel(const UUID& requestID);

    // The releases below free memory: the affected model is re-evaluated first, then every model.
    std::vector<LocalRequestOutputBudgetAdmission> releaseRequestAndReevaluate(const UUID& requestID,
                                                                               const std::string& modelID);
    std::vector<LocalRequestOutputBudgetAdmission> releaseRequestAndReevaluate(const UUID& requestID);
    // The model was unloaded.
    std::vector<LocalRequestOutputBudgetAdmission> releaseCommitmentAndReevaluate(const std::string& modelID);
    // A model load failed or was abandoned.
    std::vector<LocalRequestOutputBudgetAdmission> releaseLoadReservationAndReevaluate(const UUID& reservationID);
    std::vector<LocalRequestOutputBudgetAdmission> releaseExternalRequestAndReevaluate(const UUID& requestID);

    std::vector<LocalRequestOutputBudgetAdmission> setConfiguredMaxBytesAndReevaluate(std::uint64_t bytes);
    std::vector<LocalRequestOutputBudgetAdmission> setPressureAndReevaluate(LocalMemoryPressure pressure);
    // One model, or every model with a queue in ascending order; the admissions in the order
    // made. A manager error ends the pass; admissions already made stay stored.
    std::vector<LocalRequestOutputBudgetAdmission> reevaluate(const std::optional<std::string>& modelID);

private:
    struct QueuedRequest {
        LocalRequestAdmissionRequest request;
        Date enqueuedAt;
        LocalRequestQueueReason reason;
    };
    struct Refusal {
        UUID sessionID;
        PLOVENOutputBudgetResolution budget;
    };

    LocalRequestOutputBudgetAdmission reserve(const LocalRequestAdmissionRequest& request);
    LocalRequestQueueRecord enqueue(const LocalRequestAdmissionRequest& request, LocalRequestQueueReason reason,
                                    Date now);
    void checkSubmission(const LocalRequestAdmissionRequest& request) const;
    bool isPermanentRefusal(const LocalRequestAdmissionRequest& request,
                            const LocalRequestOutputBudgetAdmission& admission) const;
    void storeAdmission(const LocalRequestAdmissionRequest& request, const LocalRequestOutputBudgetAdmission& admission);
    void forget(const UUID& requestID);
    void rememberRefusal(const LocalRequestAdmissionRequest& request, PLOVENOutputBudgetResolution budget);
    std::optional<Refusal> forgetRefusal(const UUID& requestID);
    bool removeQueued(const UUID& requestID, std::string& modelID);
    std::vector<LocalRequestOutputBudgetAdmission> reevaluateLocked(const std::optional<std::string>& modelID);
    std::vector<LocalRequestOutputBudgetAdmission> reevaluateAfterRelease(const std::optional<std::string>& modelID);
    // For follow-up passes whose caller answers something else: an error leaves the heads queued
    // for the next trigger.
    void reevaluateQuietly(const std::optional<std::string>& modelID, bool memoryReleased);
    std::vector<LocalRequestQueueRecord> recordsLocked(const std::optional<std::string>& modelID) const;
    std::uint64_t headroomFor(const LocalRequestAdmissionRequest& request) const;

    mutable std::mutex mutex_;
    std::shared_ptr<LocalMemorySafetyManager> memoryManager_;
    std::uint64_t reservedHeadroomBytes_;
    // A model without queued requests has no entry.
    std::map<std::string, std::vector<QueuedRequest>> queuesByModel_;
    std::unordered_set<UUID> queuedRequestIDs_;
    // Prepared: admitted, and neither activated through the scheduler, released nor cancelled.
    std::unordered_map<UUID, LocalRequestOutputBudgetAdmission> admittedByRequestID_;
    std::unordered_map<UUID, UUID> sessionByRequestID_;
    // A model is busy while it is among these values.
    std::unordered_map<UUID, std::string> modelByRequestID_;
    // Heads refused at re-evaluation, until their outcome is read.
    std::unordered_map<UUID, Refusal> refusedByRequestID_;
    // Arrival order of the kept refusals, for forgetting the oldest.
    std::deque<UUID> refusalOrder_;
};

}  // namespace ploven
