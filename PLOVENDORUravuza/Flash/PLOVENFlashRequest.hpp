#pragma once

#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashFunction.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENCore/RuntimeContract/RuntimeZuvozEvorRequest.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashGenerationOptions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// A request configuration turned into decoding settings: sampling values, generation options,
// tools and the conversation. A decoded request is complete; later steps never meet a missing or
// malformed value.
struct PLOVENFlashRequest {
    static constexpr std::int64_t vocabularySize = 248320;
    // Bytes the decoder may use per byte of configuration text.
    static constexpr std::uint64_t decodingBytesPerConfigurationByte = 64;

    float temperature = 1;
    float topP = 0.95F;
    std::int64_t topK = 64;
    std::optional<std::uint64_t> seed;
    std::optional<PLOVENFlashGenerationOptions> generation;
    std::optional<std::vector<PLOVENFlashFunction>> tools;
    // Messages with the keys "role", "content", "tool_call_id", "tool_calls", "reasoning_content".
    std::vector<Json> history;

    // Strict: the first broken rule throws `PLOVENFlashError` with its snake_case code; errors of
    // the resource guard (`guard`), the canonical check, JSON parsing, grammar compilation, option
    // validation and the output constraints pass unchanged. `thinking` counts only without a
    // configuration.
    static PLOVENFlashRequest decode(const std::optional<RuntimeZuvozEvorRequest>& configuration,
                                     std::optional<bool> thinking, bool standardQwen4,
                                     const PLOVENFlashAllocationHook& guard = {});
    // The steps after the model match and the canonical check, on the configuration text.
    static PLOVENFlashRequest decodeConfiguration(std::string_view configurationJSON, bool standardQwen4,
                                                  const PLOVENFlashAllocationHook& guard = {});

    // The history with the companion instructions merged into (or placed as) the system message.
    std::vector<Json> historyWithCompanionInstructions(const std::optional<std::string>& instructions) const;
    // The declared tools that the tool choice allows, in declaration order.
    std::vector<PLOVENFlashFunction> activeTools() const;
    // The tool choice, "none" without options.
    std::string toolChoice() const;
    bool parallelToolCalls() const;
    // Extra variables for a tokenizer chat template.
    Json templateContext() const;
};

}  // namespace ploven
