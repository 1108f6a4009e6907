#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// How a model revision writes its reasoning apart from its answer.
enum class PLOVENReasoningOutputFormat {
    unstructured,        // no separation: everything is answer
    taggedText,          // reasoning between the contract's two delimiters, before the answer
    structuredChannels,  // channel markers of a known runtime adapter, split only while streaming
};

template <>
struct EnumNames<PLOVENReasoningOutputFormat> {
    static constexpr std::array<std::string_view, 3> names{"unstructured", "taggedText", "structuredChannels"};
};

}  // namespace ploven
