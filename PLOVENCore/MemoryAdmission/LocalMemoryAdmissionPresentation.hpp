#pragma once

#include "PLOVENCore/MemoryAdmission/LocalHostMemoryAdmission.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMemoryReasonCode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploven {

// The user-facing sentences of memory admission. Pure; the locale is read at each call.
struct LocalMemoryAdmissionPresentation {
    LocalMemoryAdmissionPresentation() = delete;

    // One fixed sentence per reason, and one for no reason.
    static std::string_view message(std::optional<LocalMemoryReasonCode> reason);
    // Names the step that needed memory ("Next allocation") and the figures the decision rested
    // on; the fixed sentence of the reason when the admission lacks those facts.
    static std::string hostMessage(const LocalHostMemoryAdmission& admission, std::string_view step);
    static std::string amount(std::uint64_t bytes);
};

}  // namespace ploven
