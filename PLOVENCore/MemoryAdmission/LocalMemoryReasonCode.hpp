#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// Why a model load or a host-memory check was decided. The memory safety manager records only the
// first five; the last three are refusals of the host-memory admission.
enum class LocalMemoryReasonCode {
    admittedMeasuredEnvelope,
    unknownRequiredCapacity,
    insufficientEffectiveBudget,
    pressureBlocksNewWork,
    arithmeticOverflow,
    hostMemoryUnavailable,
    staleHostMemorySnapshot,
    insufficientHostMemory,
};

inline constexpr std::array<LocalMemoryReasonCode, 8> allMemoryReasonCodes{
    LocalMemoryReasonCode::admittedMeasuredEnvelope, LocalMemoryReasonCode::unknownRequiredCapacity,
    LocalMemoryReasonCode::insufficientEffectiveBudget, LocalMemoryReasonCode::pressureBlocksNewWork,
    LocalMemoryReasonCode::arithmeticOverflow, LocalMemoryReasonCode::hostMemoryUnavailable,
    LocalMemoryReasonCode::staleHostMemorySnapshot, LocalMemoryReasonCode::insufficientHostMemory};

template <>
struct EnumNames<LocalMemoryReasonCode> {
    static constexpr std::array<std::string_view, 8> names{
        "admittedMeasuredEnvelope", "unknownRequiredCapacity", "insufficientEffectiveBudget", "pressureBlocksNewWork",
        "arithmeticOverflow",       "hostMemoryUnavailable",   "staleHostMemorySnapshot",     "insufficientHostMemory"};
};

}  // namespace ploven
