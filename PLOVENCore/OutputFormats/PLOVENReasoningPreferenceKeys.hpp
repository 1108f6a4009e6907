#pragma once

#include <string_view>

namespace ploven {

// Keys of the Boolean reasoning settings in the application's user defaults; a missing value
// reads as false.
namespace PLOVENReasoningPreferenceKeys {

// Ask models with the `nemotronThinking` adapter to think.
inline constexpr std::string_view nemotronThinkingEnabled = "advanced.nemotronThinkingEnabled";
// Show reasoning apart from the answer.
inline constexpr std::string_view separatesReasoning = "advanced.separateModelReasoning";
// The reasoning panel starts expanded.
inline constexpr std::string_view reasoningPanelExpanded = "advanced.reasoningPanelExpanded";
// Session exports include the reasoning text.
inline constexpr std::string_view includeReasoningInExports = "advanced.includeReasoningInExports";
// A turn keeps the model's raw output after its stream has ended.
inline constexpr std::string_view retainRawModelStreamForDiagnostics = "advanced.retainRawModelStreamForDiagnostics";

}  // namespace PLOVENReasoningPreferenceKeys

}  // namespace ploven
