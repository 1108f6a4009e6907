#pragma once

// The reasoning effort of the pinned Qwen4 model for one session, and its two-way mapping to the
// request configuration the session stores and its requests carry.

#include "PLOVENCore/RuntimeContract/RuntimeZuvozEvorRequest.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace ploven {

enum class Qwen4ReasoningChoice { off, low, high, xhigh };

inline constexpr std::array<Qwen4ReasoningChoice, 4> allQwen4ReasoningChoices{
    Qwen4ReasoningChoice::off, Qwen4ReasoningChoice::low, Qwen4ReasoningChoice::high, Qwen4ReasoningChoice::xhigh};

std::string_view rawValue(Qwen4ReasoningChoice choice);
std::string_view title(Qwen4ReasoningChoice choice);
// The case of an exact raw value.
std::optional<Qwen4ReasoningChoice> qwen4ReasoningChoice(std::string_view rawValue);
// The choice a stored configuration stands for: `off` for none, thinking off or text that is no JSON
// object; thinking on reads its "reasoningEffort", `high` when that is not a known raw value.
Qwen4ReasoningChoice qwen4ReasoningChoice(const std::optional<RuntimeZuvozEvorRequest>& configuration);
// Throws what the configuration's own construction throws.
RuntimeZuvozEvorRequest runtimeConfiguration(Qwen4ReasoningChoice choice);

}  // namespace ploven
