#pragma once

// The small value types of the workspace model: runtime status, the kind of error shown, request
// phase, a session's pending submission, the protected fallback's status, streamed output not yet
// written, a failed model load, the memory status of the runtime processes and the worker lifecycle
// error.

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemorySafetySnapshot.hpp"
#include "PLOVENCore/MemoryAdmission/LocalRequestQueueRecord.hpp"
#include "PLOVENCore/OutputFormats/RuntimeReasoningOutputUpdate.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeErrorCode.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ploven {

enum class WorkspaceRuntimeStatus { checking, available, loading, ready, preflighting, waiting, generating, unavailable };

// What the error shown says: a failure, or a quit refused because work is in progress or because
// maintenance is running (those two have a title of their own).
enum class WorkspaceErrorKind { failure, quitRefusedForActiveWork, quitRefusedForMaintenance };

struct WorkspaceSessionRequestPhase {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct ReleasingModel {
        friend bool operator==(const ReleasingModel&, const ReleasingModel&) = default;
    };
    struct PreparingModel {
        friend bool operator==(const PreparingModel&, const PreparingModel&) = default;
    };
    struct Preflighting {
        friend bool operator==(const Preflighting&, const Preflighting&) = default;
    };
    struct Waiting {
        LocalRequestQueueRecord record;
        friend bool operator==(const Waiting&, const Waiting&) = default;
    };
    struct Generating {
        friend bool operator==(const Generating&, const Generating&) = default;
    };

    std::variant<Idle, ReleasingModel, PreparingModel, Preflighting, Waiting, Generating> value;
    friend bool operator==(const WorkspaceSessionRequestPhase&, const WorkspaceSessionRequestPhase&) = default;
};

struct PendingSessionSubmission {
    UUID requestID;
    std::string prompt;
    Date capturedAt;
    // May change while the submission waits (a fallback moves it to another model).
    std::string modelID;
    std::optional<std::string> failureMessage;

    friend bool operator==(const PendingSessionSubmission&, const PendingSessionSubmission&) = default;
};

struct ProtectedFallbackStatus {
    struct Protected {
        std::string modelID;
        friend bool operator==(const Protected&, const Protected&) = default;
    };
    struct Unavailable {
        std::string modelID;
        std::string reason;
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    struct NotConfigured {
        friend bool operator==(const NotConfigured&, const NotConfigured&) = default;
    };
    struct Configuring {
        friend bool operator==(const Configuring&, const Configuring&) = default;
    };

    std::variant<NotConfigured, Protected, Unavailable, Configuring> value;
    friend bool operator==(const ProtectedFallbackStatus&, const ProtectedFallbackStatus&) = default;
};

// Streamed output of one session not yet written into its assistant turn.
struct PendingStreamBatch {
    std::string text;
    std::vector<RuntimeReasoningOutputUpdate> reasoningUpdates;
    // Non-empty text chunks collected.
    std::int64_t chunkCount = 0;
    std::optional<Date> firstChunkAt;
    std::optional<Date> lastChunkAt;

    void append(std::string_view chunk, const std::optional<RuntimeReasoningOutputUpdate>& reasoningUpdate, const Date& at);

    friend bool operator==(const PendingStreamBatch&, const PendingStreamBatch&) = default;
};

struct PendingModelLoadFailure {
    RuntimeErrorCode reasonCode;
    std::string reason;
    // The memory admission refused the model's measured envelope.
    bool isModelEnvelopeAdmissionFailure = false;

    friend bool operator==(const PendingModelLoadFailure&, const PendingModelLoadFailure&) = default;
};

struct PLOVENLocalWorkerMemoryObservation {
    struct SessionRole {
        UUID sessionID;
        friend bool operator==(const SessionRole&, const SessionRole&) = default;
    };
    struct SharedRuntimeRole {
        friend bool operator==(const SharedRuntimeRole&, const SharedRuntimeRole&) = default;
    };
    using Role = std::variant<SessionRole, SharedRuntimeRole>;

    Role role;
    // Also the record's identity.
    std::int32_t processID = 0;
    std::vector<std::string> modelIDs;
    std::uint64_t residentBytes = 0;
    std::uint64_t physicalFootprintBytes = 0;
    std::uint64_t lifetimeMaximumPhysicalFootprintBytes = 0;
    Date sampledAt;

    friend bool operator==(const PLOVENLocalWorkerMemoryObservation&, const PLOVENLocalWorkerMemoryObservation&) = default;
};

struct PLOVENLocalMemoryStatusSnapshot {
    std::optional<LocalMemorySafetySnapshot> policy;
    std::vector<PLOVENLocalWorkerMemoryObservation> workers;
    // Sums over `workers`, saturating.
    std::uint64_t currentPhysicalFootprintBytes = 0;
    std::uint64_t lifetimeMaximumPhysicalFootprintBytes = 0;

    friend bool operator==(const PLOVENLocalMemoryStatusSnapshot&, const PLOVENLocalMemoryStatusSnapshot&) = default;
};

class SessionWorkerLifecycleError : public std::runtime_error {
public:
    enum class Code { terminationUnconfirmed };

    static constexpr std::string_view terminationUnconfirmedMessage =
        "PLOVEN could not confirm that this Session's Local worker exited. The Session remains unavailable, and "
        "PLOVEN did not start a replacement worker.";

    explicit SessionWorkerLifecycleError(Code code = Code::terminationUnconfirmed)
        : std::runtime_error(std::string(terminationUnconfirmedMessage)), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

}  // namespace ploven
