#include "Libraries/LM/MessageGenerator.hpp"

namespace lm {

nlohmann::ordered_json MessageGenerator::generate(const UserInput::Message& message) const {
    nlohmann::ordered_json generated = {{"role", roleName(message.role)}, {"content", message.content}};
    if (!message.toolCalls.empty()) {
        nlohmann::ordered_json calls = nlohmann::ordered_json::array();
        for (const ToolCall& call : message.toolCalls) {
            calls.push_back({{"type", "function"}, {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
        }
        generated["tool_calls"] = std::move(calls);
    }
    return generated;
}

nlohmann::ordered_json MessageGenerator::generate(const std::vector<UserInput::Message>& messages) const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& message : messages) {
        list.push_back(generate(message));
    }
    return list;
}

nlohmann::ordered_json typedContentParts(const UserInput::Message& message) {
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    const auto addParts = [&](std::size_t count, const char* type) {
        for (std::size_t i = 0; i < count; ++i) {
            parts.push_back({{"type", type}});
        }
    };
    addParts(message.images.size(), "image");
    addParts(message.videos.size(), "video");
    addParts(message.audios.size(), "audio");
    parts.push_back({{"type", "text"}, {"text", message.content}});
    return parts;
}

nlohmann::ordered_json TypedPartsMessageGenerator::generate(const UserInput::Message& message) const {
    if (message.images.empty() && message.videos.empty() && message.audios.empty()) {
        return MessageGenerator::generate(message);
    }
    return {{"role", roleName(message.role)}, {"content", typedContentParts(message)}};
}

} // namespace lm
