#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemorySnapshot.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemoryReasonCode.hpp"

#include <cstdint>
#include <optional>

namespace ploven {

// One judgement of an incremental allocation against a host reading, with every input, so that a
// refusal can be explained to the user and sent across the process boundary.
struct LocalHostMemoryAdmission {
    // Absent when there was no reading or its capture time is not a finite number.
    std::optional<LocalHostMemorySnapshot> snapshot{};
    std::uint64_t protectedHeadroomBytes = 0;
    // What the caller already claimed that the reading cannot show yet; absent when the caller
    // had no valid total.
    std::optional<std::uint64_t> pendingUnobservedBytes{};
    std::uint64_t requiredBytes = 0;
    // What remained after headroom and pending bytes; 0 when the evaluation stopped earlier.
    std::uint64_t availableForIncrementalAllocationBytes = 0;
    std::optional<LocalMemoryReasonCode> rejectionReason{};
    // True when the decision rests on the cache-inclusive figure; never false.
    std::optional<bool> usedReclaimableFileCache{};

    bool isAdmitted() const { return !rejectionReason; }
    // The memory that was missing, for an `insufficientHostMemory` refusal with a reading and a
    // pending total; no value otherwise or when the sum overflows.
    std::optional<std::uint64_t> shortfallBytes() const;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static LocalHostMemoryAdmission fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const LocalHostMemoryAdmission&, const LocalHostMemoryAdmission&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::LocalHostMemoryAdmission> : ploven::RecordHash<ploven::LocalHostMemoryAdmission> {};
