#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// Who wrote a session summary.
enum class PLOVENSummaryProvenance { userAuthored };

template <>
struct EnumNames<PLOVENSummaryProvenance> {
    static constexpr std::array<std::string_view, 1> names{"userAuthored"};
};

}  // namespace ploven
