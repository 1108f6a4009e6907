#include "PLOVENFaldimere/Workspace/Qwen4ReasoningChoice.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace ploven {

std::string_view rawValue(Qwen4ReasoningChoice choice) {
    switch (choice) {
    case Qwen4ReasoningChoice::off:
        return "off";
    case Qwen4ReasoningChoice::low:
        return "low";
    case Qwen4ReasoningChoice::high:
        return "high";
    case Qwen4ReasoningChoice::xhigh:
        return "xhigh";
    }
    return "off";
}

std::string_view title(Qwen4ReasoningChoice choice) {
    switch (choice) {
    case Qwen4ReasoningChoice::off:
        return "Off";
    case Qwen4ReasoningChoice::low:
        return "Low";
    case Qwen4ReasoningChoice::high:
        return "High";
    case Qwen4ReasoningChoice::xhigh:
        return "Extra High";
    }
    return "Off";
}

std::optional<Qwen4ReasoningChoice> qwen4ReasoningChoice(std::string_view text) {
    for (const Qwen4ReasoningChoice choice : allQwen4ReasoningChoices) {
        if (rawValue(choice) == text) return choice;
    }
    return std::nullopt;
}

Qwen4ReasoningChoice qwen4ReasoningChoice(const std::optional<RuntimeZuvozEvorRequest>& configuration) {
    if (!configuration || !configuration->thinkingEnabled()) return Qwen4ReasoningChoice::off;
    const nlohmann::json document = nlohmann::json::parse(configuration->configurationJSON, nullptr, false);
    if (!document.is_object()) return Qwen4ReasoningChoice::off;
    const auto effort = document.find("reasoningEffort");
    if (effort == document.end() || !effort->is_string()) return Qwen4ReasoningChoice::high;
    return qwen4ReasoningChoice(effort->get<std::string>()).value_or(Qwen4ReasoningChoice::high);
}

RuntimeZuvozEvorRequest runtimeConfiguration(Qwen4ReasoningChoice choice) {
    if (choice == Qwen4ReasoningChoice::off) return RuntimeZuvozEvorRequest(R"({"enableThinking":false})", true);
    const std::string json = std::string(R"({"enableThinking":true,"reasoningEffort":")") + std::string(rawValue(choice)) + "\"}";
    return RuntimeZuvozEvorRequest(json, true);
}

}  // namespace ploven
