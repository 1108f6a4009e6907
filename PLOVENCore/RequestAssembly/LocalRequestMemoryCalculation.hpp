#pragma once

#include "PLOVENCore/Foundation/Hashing.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ploven {

// One application of a request-memory profile's bound to one request: what was free, what was
// reserved and how many output tokens memory admits. Stored with every turn's request budget.
struct LocalRequestMemoryCalculation {
    std::int64_t policyVersion = 3;
    // The memory manager's available total before this request.
    std::uint64_t availableBytesBeforeReservation = 0;
    // 0 when nothing was admitted.
    std::uint64_t reservedBytes = 0;
    std::uint64_t bytesPerTokenUpperBound = 0;
    std::uint64_t bytesPerAllocationBlockUpperBound = 0;
    std::int64_t allocationStepTokens = 0;
    std::int64_t memoryAdmissibleOutputTokens = 0;
    std::optional<std::uint64_t> fixedBytesUpperBound{};
    std::string evidenceID;
    std::string calculationMethod;

    Json toJSON(JSONForm form = JSONForm::plain) const;
    static LocalRequestMemoryCalculation fromJSON(const Json& json, const JSONDecodingContext& context = {});

    void hash(Hasher& hasher) const;
    friend bool operator==(const LocalRequestMemoryCalculation&, const LocalRequestMemoryCalculation&) = default;
};

}  // namespace ploven

template <>
struct std::hash<ploven::LocalRequestMemoryCalculation> : ploven::RecordHash<ploven::LocalRequestMemoryCalculation> {};
