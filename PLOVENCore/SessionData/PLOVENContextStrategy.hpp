#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// How much of a session's history one request carries; chosen per request, recorded in its snapshot.
enum class PLOVENContextStrategy { noMemory, fullContext, recentTurns, summaryPlusRecent };

inline constexpr std::array<PLOVENContextStrategy, 4> allContextStrategies{
    PLOVENContextStrategy::noMemory, PLOVENContextStrategy::fullContext, PLOVENContextStrategy::recentTurns,
    PLOVENContextStrategy::summaryPlusRecent};

template <>
struct EnumNames<PLOVENContextStrategy> {
    static constexpr std::array<std::string_view, 4> names{"noMemory", "fullContext", "recentTurns",
                                                           "summaryPlusRecent"};
};

}  // namespace ploven
