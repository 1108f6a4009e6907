#pragma once

// Turns chat messages into the message list a chat template reads: {"role", "content"} maps, with content a
// text, or a list of typed parts when a message carries media. An assistant turn's tool calls follow as
// "tool_calls": [{"type": "function", "function": {"name", "arguments"}}], the form tool-aware templates read.

#include "Libraries/LM/UserInput.hpp"

#include <nlohmann/json.hpp>

namespace lm {

class MessageGenerator {
public:
    virtual ~MessageGenerator() = default;
    virtual nlohmann::ordered_json generate(const UserInput::Message& message) const;
    nlohmann::ordered_json generate(const std::vector<UserInput::Message>& messages) const;
};

// The message's parts: {"type": "image"} per picture, {"type": "video"} per video, {"type": "audio"} per clip, then
// {"type": "text", "text": …}.
nlohmann::ordered_json typedContentParts(const UserInput::Message& message);

// Media of a message become parts {"type": "image"}, {"type": "video"}, {"type": "audio"} before its
// {"type": "text", "text": …} part, as templates of vision and audio models expect; a message without media
// keeps plain text content.
class TypedPartsMessageGenerator : public MessageGenerator {
public:
    nlohmann::ordered_json generate(const UserInput::Message& message) const override;
    using MessageGenerator::generate;
};

} // namespace lm
