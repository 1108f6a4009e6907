#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashRequest.hpp"

#include <functional>
#include <string_view>
#include <vector>

namespace ploven {

// The standard checkpoint's prompt, rendered directly as token ids: the system turn with the
// reasoning-effort sentence and tool instructions, the history, tool calls and results, and the
// opening of the answer. Only the renderer writes control tokens; message text never becomes one.
class PLOVENQwen4Prompt {
public:
    PLOVENQwen4Prompt() = delete;

    // The tokenizer's encoding of a text without added special tokens.
    using EncodeText = std::function<std::vector<int>(std::string_view)>;

    // Every id above this one is a control token.
    static constexpr int lastTextToken = 248043;
    static constexpr int turnStart = 248045;
    static constexpr int turnEnd = 248046;
    static constexpr int visionStart = 248053;
    static constexpr int imageToken = 248056;
    static constexpr int visionEnd = 248054;
    static constexpr int toolCallStart = 248058;
    static constexpr int toolCallEnd = 248059;
    static constexpr int reasoningStart = 248068;
    static constexpr int reasoningEnd = 248069;

    static constexpr std::string_view toolsHeader =
        "\n\n# Tools\n\nYou may call one or more functions to assist with the user query.\n\nYou are provided with "
        "function signatures within <tools></tools> XML tags:\n<tools>\n";
    static constexpr std::string_view toolsFooter =
        "</tools>\n\nIf you choose to call a function, use exactly this format:\n";
    static constexpr std::string_view callFormat =
        "\n<function={function-name}>\n<parameter={parameter-name}>\n{parameter-value}\n</parameter>\n</function>\n";

    // Throws `PLOVENFlashError` reason codes, or the JSON writer's error for a value it refuses.
    static std::vector<int> encode(const std::vector<Json>& messages, const PLOVENFlashRequest& request,
                                   const EncodeText& encodeText);
};

}  // namespace ploven
