#pragma once

#include "PLOVENCore/Catalogue/LocalMemoryEnvelope.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemoryAdmissionRecord.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemorySafetySnapshot.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestAdmissionRequest.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestOutputBudgetAdmission.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace ploven {

// The serial owner of one memory budget: decides from numbers alone whether a model load, a
// generation request or an external allocation may take memory, and keeps the ledger of every
// reservation and commitment under that budget. It reads no host statistics. Every public
// operation is thread-safe and runs alone behind one mutex, so check-then-reserve is atomic.
// Memory arithmetic is unsigned 64-bit and never wraps: an overflowing or no-longer-fitting
// ledger has no totals, and then refuses everything.
class LocalMemorySafetyManager {
public:
    static constexpr std::int64_t policyVersion = 3;
    // Cancellations of requests that never reached reservation are remembered this many at most;
    // the oldest is forgotten first.
    static constexpr std::size_t maximumCancelledRequestIDs = 4096;

    LocalMemorySafetyManager(std::uint64_t machineMemoryBytes, std::uint64_t configuredMaxBytes,
                             std::uint64_t protectedSystemReserveBytes, LocalMemoryPressure pressure);

    LocalMemorySafetyManager(const LocalMemorySafetyManager&) = delete;
    LocalMemorySafetyManager& operator=(const LocalMemorySafetyManager&) = delete;

    // Nothing is re-evaluated here; the request scheduler does that after calling these.
    void setPressure(LocalMemoryPressure pressure);
    // Existing reservations and commitments stay even when they no longer fit.
    void setConfiguredMaxBytes(std::uint64_t bytes);

    // An absent envelope clears the fallback. Refused (false, nothing changed) when the envelope
    // does not protect the fallback, has no size, or cannot be held back within the budget.
    bool configureProtectedFallback(const std::optional<LocalMemoryEnvelope>& envelope);
    std::optional<LocalMemoryEnvelope> protectedFallbackEnvelope() const;

    // Never throws; an admitted record's reservation id names the new load reservation.
    LocalMemoryAdmissionRecord reserveLoad(const std::string& modelID, const std::string& revision,
                                           const std::optional<LocalMemoryEnvelope>& envelope);
    // False when the id holds no load reservation, or when another envelope is committed under
    // the same model id: its memory may still be resident, so the reservation stays held until
    // that commitment is released.
    bool commit(const UUID& reservationID);
    void releaseReservation(const UUID& reservationID);
    // Also drops every request reservation of the model.
    void releaseCommitment(const std::string& modelID);

    // Resolves the request's output budget against memory and, when admitted, holds a prepared
    // reservation bound to the lower-cased digest. The request's session and headroom fields
    // are not read; `reservedHeadroomBytes` is. Throws `LocalRequestMemoryError` or
    // `PLOVENOutputBudgetError`; a thrown error changes nothing but a consumed cancellation.
    LocalRequestOutputBudgetAdmission reserveRequestOutputBudget(const LocalRequestAdmissionRequest& request,
                                                                 std::uint64_t reservedHeadroomBytes);
    // The output tokens memory would admit to a request of `modelID` once all other work has ended
    // and pressure is normal: only that model's own commitment (it stays loaded while the request
    // runs) and the protected fallback stay held. 0 means the request can never fit the current
    // budget. Absent when the profile has no bounds or the calculation overflows.
    std::optional<std::int64_t> admissibleOutputTokensWhenIdle(const std::string& modelID,
                                                               std::int64_t exactPromptTokens,
                                                               std::uint64_t reservedHeadroomBytes,
                                                               const LocalRequestMemoryProfile& profile) const;

    bool activateRequest(const UUID& requestID, const std::string& modelID, const std::string& revision,
                         const std::string& transmittedTextSHA256, std::int64_t maximumOutputTokens);
    bool validateActiveRequestCompletion(const UUID& requestID, std::int64_t exactPromptTokens,
                                         std::int64_t exactGeneratedTokens) const;
    // False for an active reservation. Without a reservation the id is remembered as cancelled,
    // so that a later reservation attempt for it fails.
    bool cancelPreparedRequest(const UUID& requestID);
    // Forgets a remembered cancellation; true when there was one.
    bool consumeCancellation(const UUID& requestID);
    void releaseRequest(const UUID& requestID);
    std::optional<std::uint64_t> requestReservationBytes(const UUID& requestID) const;

    // Pressure is not consulted.
    bool reserveExternalRequestBytes(const UUID& requestID, std::uint64_t requiredBytes);
    void releaseExternalRequest(const UUID& requestID);

    // Absent when the ledger is out of range.
    std::optional<LocalMemorySafetyTotals> snapshot() const;
    std::optional<LocalMemorySafetySnapshot> detailedSnapshot() const;

private:
    struct RequestReservation {
        UUID requestID;
        std::string modelID;
        std::string revision;
        std::string transmittedTextSHA256;
        std::int64_t exactPromptTokens = 0;
        std::uint64_t requiredBytes = 0;
        std::int64_t maximumOutputTokens = 0;
        bool isActive = false;
    };

    std::optional<LocalMemorySafetyTotals> totals(const std::optional<LocalMemoryEnvelope>& fallback) const;
    std::uint64_t effectiveBudgetBytes() const;
    std::uint64_t effectiveFallbackReservationBytes(const std::optional<LocalMemoryEnvelope>& fallback) const;
    bool isHeld(const LocalMemoryEnvelope& envelope) const;
    bool protectedFallbackMatches(const LocalMemoryEnvelope& envelope) const;
    void rememberCancellation(const UUID& requestID);
    bool forgetCancellation(const UUID& requestID);

    mutable std::mutex mutex_;
    std::uint64_t machineMemoryBytes_;
    std::uint64_t configuredMaxBytes_;
    std::uint64_t protectedSystemReserveBytes_;
    LocalMemoryPressure pressure_;
    std::unordered_map<UUID, LocalMemoryEnvelope> loadReservations_;
    std::map<std::string, LocalMemoryEnvelope> commitments_;
    std::optional<LocalMemoryEnvelope> protectedFallback_;
    std::unordered_map<UUID, RequestReservation> requestReservations_;
    std::unordered_map<UUID, std::uint64_t> externalRequestReservations_;
    std::unordered_set<UUID> cancelledRequestIDs_;
    // Arrival order of the remembered cancellations, for forgetting the oldest.
    std::deque<UUID> cancellationOrder_;
};

}  // namespace ploven
