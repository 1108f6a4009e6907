#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// The verdict of a model-load or request-memory admission.
enum class LocalMemoryAdmissionDecision {
    admit,         // the memory is reserved
    rejectUnsafe,  // admitting would be unsafe under the budget or the pressure
    blockUnknown,  // the memory the work needs has no measured value
};

inline constexpr std::array<LocalMemoryAdmissionDecision, 3> allMemoryAdmissionDecisions{
    LocalMemoryAdmissionDecision::admit, LocalMemoryAdmissionDecision::rejectUnsafe,
    LocalMemoryAdmissionDecision::blockUnknown};

template <>
struct EnumNames<LocalMemoryAdmissionDecision> {
    static constexpr std::array<std::string_view, 3> names{"admit", "rejectUnsafe", "blockUnknown"};
};

}  // namespace ploven
