#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// The outcome of a request-memory decision. The memory safety manager produces only the first
// (with `admit`) and `insufficientEffectiveBudget` or `pressureBlocksNewWork` (with
// `rejectUnsafe`); the rest are part of the encoded vocabulary.
enum class LocalRequestMemoryReasonCode {
    admittedCalculatedCacheUpperBound,
    requestCancelled,
    duplicateRequest,
    invalidProfile,
    arithmeticOverflow,
    insufficientEffectiveBudget,
    pressureBlocksNewWork,
    reservationMissing,
    reservationMismatch,
};

template <>
struct EnumNames<LocalRequestMemoryReasonCode> {
    static constexpr std::array<std::string_view, 9> names{
        "admittedCalculatedCacheUpperBound", "requestCancelled",       "duplicateRequest",
        "invalidProfile",                    "arithmeticOverflow",     "insufficientEffectiveBudget",
        "pressureBlocksNewWork",             "reservationMissing",     "reservationMismatch"};
};

}  // namespace ploven
