#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// Why an output budget came out as it did; a resolution lists them in the order they applied.
enum class PLOVENOutputBudgetReasonCode {
    automaticMaximum,
    explicitMaximum,
    globalSafetyCeilingApplied,
    unknownContextFallback,
    validatedContextRemainderApplied,
    runtimeCapApplied,
    memoryCapApplied,
    contextExhausted,
    memoryExhausted,
};

template <>
struct EnumNames<PLOVENOutputBudgetReasonCode> {
    static constexpr std::array<std::string_view, 9> names{
        "automaticMaximum",  "explicitMaximum",  "globalSafetyCeilingApplied",
        "unknownContextFallback", "validatedContextRemainderApplied", "runtimeCapApplied",
        "memoryCapApplied",  "contextExhausted", "memoryExhausted"};
};

}  // namespace ploven
