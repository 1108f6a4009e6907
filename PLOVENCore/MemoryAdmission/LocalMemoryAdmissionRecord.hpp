#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENCore/HostMemory/LocalMemoryPressure.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemoryAdmissionDecision.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemoryReasonCode.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ploven {

class LocalMemorySafetyManager;

// The audit record of one model-load decision with every input of its calculation, so that a
// refusal can be shown and logged exactly as it was computed. Made only by the memory safety
// manager, or decoded.
class LocalMemoryAdmissionRecord {
public:
    std::int64_t policyVersion() const { return policyVersion_; }
    // Present only when admitted.
    const std::optional<UUID>& reservationID() const { return reservationID_; }
    const std::string& modelID() const { return modelID_; }
    const std::string& revision() const { return revision_; }
    std::uint64_t machineMemoryBytes() const { return machineMemoryBytes_; }
    std::uint64_t configuredMaxBytes() const { return configuredMaxBytes_; }
    std::uint64_t protectedSystemReserveBytes() const { return protectedSystemReserveBytes_; }
    // The five budget totals are all 0 when the ledger was out of range.
    std::uint64_t effectiveBudgetBytes() const { return effectiveBudgetBytes_; }
    std::uint64_t committedBytes() const { return committedBytes_; }
    std::uint64_t fallbackReservationBytes() const { return fallbackReservationBytes_; }
    std::uint64_t pendingReservationBytes() const { return pendingReservationBytes_; }
    // Absent for `blockUnknown`.
    const std::optional<std::uint64_t>& requiredBytes() const { return requiredBytes_; }
    // Before the reservation for a refusal, after it for an admission.
    std::uint64_t availableBytes() const { return availableBytes_; }
    LocalMemoryPressure pressure() const { return pressure_; }
    LocalMemoryAdmissionDecision decision() const { return decision_; }
    LocalMemoryReasonCode reasonCode() const { return reasonCode_; }
    const std::optional<std::string>& evidenceID() const { return evidenceID_; }
    Date timestamp() const { return timestamp_; }

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static LocalMemoryAdmissionRecord fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const LocalMemoryAdmissionRecord&, const LocalMemoryAdmissionRecord&) = default;

private:
    friend class LocalMemorySafetyManager;
    friend struct LocalMemoryAdmissionRecordFields;
    LocalMemoryAdmissionRecord() = default;

    std::int64_t policyVersion_ = 3;
    std::optional<UUID> reservationID_;
    std::string modelID_;
    std::string revision_;
    std::uint64_t machineMemoryBytes_ = 0;
    std::uint64_t configuredMaxBytes_ = 0;
    std::uint64_t protectedSystemReserveBytes_ = 0;
    std::uint64_t effectiveBudgetBytes_ = 0;
    std::uint64_t committedBytes_ = 0;
    std::uint64_t fallbackReservationBytes_ = 0;
    std::uint64_t pendingReservationBytes_ = 0;
    std::optional<std::uint64_t> requiredBytes_;
    std::uint64_t availableBytes_ = 0;
    LocalMemoryPressure pressure_ = LocalMemoryPressure::normal;
    LocalMemoryAdmissionDecision decision_ = LocalMemoryAdmissionDecision::blockUnknown;
    LocalMemoryReasonCode reasonCode_ = LocalMemoryReasonCode::unknownRequiredCapacity;
    std::optional<std::string> evidenceID_;
    Date timestamp_;
};

}  // namespace ploven

template <>
struct std::hash<ploven::LocalMemoryAdmissionRecord> : ploven::RecordHash<ploven::LocalMemoryAdmissionRecord> {};
