#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace ploven {

// The channel conventions the streaming projector knows.
enum class PLOVENReasoningRuntimeAdapter {
    gptOSSHarmony,        // an analysis channel, then a final channel
    gemmaThoughtChannel,  // a thought channel, then the answer
    nemotronThinking,     // reasoning ended by a closing think tag; thinking is a user setting
    qwenFlashThinking,    // the same tags for the pinned hybrid model; thinking follows the request
};

template <>
struct EnumNames<PLOVENReasoningRuntimeAdapter> {
    static constexpr std::array<std::string_view, 4> names{"gptOSSHarmony", "gemmaThoughtChannel", "nemotronThinking",
                                                           "qwenFlashThinking"};
};

}  // namespace ploven
