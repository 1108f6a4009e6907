#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// How hard the machine is pressed for memory, from least to most severe. There is deliberately no
// ordering operator: every policy names the levels it reacts to.
enum class LocalMemoryPressure { normal, elevated, high, critical, emergency };

inline constexpr std::array<LocalMemoryPressure, 5> allMemoryPressures{
    LocalMemoryPressure::normal, LocalMemoryPressure::elevated, LocalMemoryPressure::high,
    LocalMemoryPressure::critical, LocalMemoryPressure::emergency};

template <>
struct EnumNames<LocalMemoryPressure> {
    static constexpr std::array<std::string_view, 5> names{"normal", "elevated", "high", "critical", "emergency"};
};

}  // namespace ploven
