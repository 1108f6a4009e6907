#pragma once

#include "PLOVENCore/Catalogue/LocalMemoryEnvelope.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemoryAdmissionRecord.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemorySafetyManager.hpp"
#include "PLOVENFaldimere/Runtime/SessionWorkerRequestAdmission.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace ploven {

// The one memory budget that every session worker shares. Each worker process has a memory
// manager of its own and cannot see the others, so model loads and requests of all sessions are
// admitted here first, against a manager that holds every session's loaded model, pending load
// and admitted request. A session's model is registered under a key of its own (see
// `commitmentKey`), so two sessions that load the same model hold two commitments.
//
// A main-thread object. The manager answers at once and is thread-safe, so the operations are
// plain calls: nothing here suspends, and no operation throws; refusals are answers.
class SessionWorkerMemorySupervisor {
public:
    using EnvelopesByID = std::unordered_map<std::string, LocalMemoryEnvelope>;
    using AllowancesByID = std::unordered_map<std::string, std::uint64_t>;

    struct PendingLoad {
        // The manager's reservation id.
        UUID id;
        // The curated model id, not the key.
        std::string modelID;
    };

    // The manager's configured maximum is never below this at construction.
    static constexpr std::uint64_t minimumConfiguredMaxBytes = std::uint64_t{4} << 30;
    static constexpr std::uint64_t protectedSystemReserveBytes = std::uint64_t{4} << 30;

    // Given envelopes are taken as they are (with the given allowances or none) and the catalogue
    // is not read; otherwise both tables come from the catalogue's bytes ("PublicCuratedModels"),
    // and stay empty when it is absent or fails to decode, validate or register.
    SessionWorkerMemorySupervisor(std::uint64_t machineMemoryBytes, std::uint64_t configuredMaxBytes,
                                  std::optional<EnvelopesByID> envelopesByID = std::nullopt,
                                  std::optional<AllowancesByID> transientAllowancesByID = std::nullopt,
                                  std::optional<std::string_view> catalogueData = std::nullopt);

    SessionWorkerMemorySupervisor(const SessionWorkerMemorySupervisor&) = delete;
    SessionWorkerMemorySupervisor& operator=(const SessionWorkerMemorySupervisor&) = delete;

    // The workspace model sets the configured maximum and reads the fallback's reservation here.
    LocalMemorySafetyManager& manager() { return manager_; }
    const LocalMemorySafetyManager& manager() const { return manager_; }

    // "session-worker:" + the session's upper-case UUID + ":" + the curated model id.
    static std::string commitmentKey(const UUID& sessionID, std::string_view modelID);

    // Both absent clears the fallback. Otherwise only a model whose envelope has that revision and
    // protects the fallback is passed on, under its plain model id.
    bool configureProtectedFallback(const std::optional<std::string>& modelID,
                                    const std::optional<std::string>& revision);

    // Drops whatever load or commitment the session held, then asks the manager; an admitted load
    // stays pending until `commitLoad`. Without an envelope of exactly that revision the manager
    // decides `blockUnknown`.
    LocalMemoryAdmissionRecord reserveLoad(const UUID& sessionID, const std::string& modelID,
                                           const std::string& revision);
    // False when the session has no pending load of that model (nothing changes then) or the
    // manager refuses (the pending load is gone all the same).
    bool commitLoad(const UUID& sessionID, const std::string& modelID);
    // Everything the session holds: pending load, commitment and request reservations.
    void release(const UUID& sessionID);

    // Reserves `requiredBytes` plus the transient allowance of the session's committed model
    // (2 GiB without one, or without an allowance of its own).
    SessionWorkerRequestAdmission reserveRequest(const UUID& requestID, const UUID& sessionID,
                                                 std::uint64_t requiredBytes);
    void releaseRequest(const UUID& requestID, const UUID& sessionID);

    // The memory a worker running the pinned hybrid model must treat as held by others: every
    // reservation and commitment but the session's own hybrid model. Absent unless the session
    // holds that model either pending or committed (not both), or when the figures do not add up.
    std::optional<std::uint64_t> qwen4ExternalHeadroom(const UUID& sessionID) const;

private:
    // Forgets the session's pending load, its commitment and its committed model.
    void releaseModel(const UUID& sessionID);
    std::uint64_t transientAllowance(const UUID& sessionID) const;

    LocalMemorySafetyManager manager_;
    EnvelopesByID envelopesByID_;
    AllowancesByID transientAllowancesByID_;
    std::unordered_map<UUID, PendingLoad> reservationBySessionID_;
    std::unordered_map<UUID, std::string> commitmentKeyBySessionID_;
    std::unordered_map<UUID, std::string> modelIDBySessionID_;
    std::unordered_map<UUID, std::unordered_set<UUID>> requestIDsBySessionID_;
};

}  // namespace ploven
