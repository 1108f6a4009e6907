#pragma once

// Finds tool calls in generated text: a block <tool_call>{"name": …, "arguments": {…}}</tool_call> (the
// arguments may also be named "parameters") becomes a ToolCall instead of text. Text that merely looks like the
// start of a block is held back until it is decided; a block whose content is not a call stays text.
// Not thread-safe; one per generation.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lm {

struct ToolCall {
    std::string name;
    nlohmann::ordered_json arguments = nlohmann::ordered_json::object();

    bool operator==(const ToolCall&) const = default;
};

// Text to pass on, or a completed call, in the order they occur.
using ToolCallEvent = std::variant<std::string, ToolCall>;

class ToolCallParser {
public:
    std::vector<ToolCallEvent> append(std::string_view text);
    // Releases what is still held back (an unfinished block as text).
    std::string finish();

private:
    std::string pending_;
    bool insideBlock_ = false;
};

} // namespace lm
