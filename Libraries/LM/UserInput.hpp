#pragma once

// What a caller asks a model: a plain prompt or chat messages, with media, tools and extra template values.
// Media are files to decode or already decoded arrays; the processor turns them into model input.

#include "Libraries/LM/ToolCallParser.hpp"
#include "Libraries/Tensor/Array.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lm {

struct UserInput {
    // A picture as a file, or decoded pixels [H, W, C] (uint8 or float in 0 … 1).
    using Image = std::variant<std::filesystem::path, tensor::Array>;
    // A video file, or decoded frames [T, H, W, C].
    using Video = std::variant<std::filesystem::path, tensor::Array>;
    // An audio file, or decoded mono float samples at the model's rate.
    using Audio = std::variant<std::filesystem::path, tensor::Array>;

    enum class Role { system, user, assistant, tool };

    struct Message {
        Role role = Role::user;
        std::string content;
        std::vector<Image> images;
        std::vector<Video> videos;
        std::vector<Audio> audios;
        // The calls an assistant turn made; a tool message's content is one call's result.
        std::vector<ToolCall> toolCalls = {};
    };

    // Resizing applied to every picture before the processor's own preprocessing.
    struct Processing {
        std::optional<std::pair<int, int>> resize; // width, height
    };

    // A plain text is one user message (a chat template renders it when the tokenizer has one).
    std::variant<std::string, std::vector<Message>> prompt;
    // Media of the whole input, on top of those inside messages.
    std::vector<Image> images;
    std::vector<Video> videos;
    std::vector<Audio> audios;
    // Tool specifications in the function form chat templates read.
    std::optional<nlohmann::ordered_json> tools;
    // Extra chat-template variables (enable_thinking, …).
    std::optional<nlohmann::ordered_json> additionalContext;
    Processing processing;

    UserInput() = default;
    explicit UserInput(std::string prompt) : prompt(std::move(prompt)) {}
    explicit UserInput(std::vector<Message> messages) : prompt(std::move(messages)) {}

    // Every message, a plain prompt as one user message.
    std::vector<Message> messages() const;
};

// "system", "user", "assistant", "tool".
const char* roleName(UserInput::Role role);

} // namespace lm
