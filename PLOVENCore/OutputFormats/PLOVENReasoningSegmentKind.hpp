#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// What one piece of model output is. `unstructured` text could not be separated and is shown as
// the answer.
enum class PLOVENReasoningSegmentKind { reasoning, answer, unstructured };

template <>
struct EnumNames<PLOVENReasoningSegmentKind> {
    static constexpr std::array<std::string_view, 3> names{"reasoning", "answer", "unstructured"};
};

}  // namespace ploven
