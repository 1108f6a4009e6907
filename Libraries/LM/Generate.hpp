#pragma once

// The generation loop: runs a token iterator over a prepared input, stops at an end token, at the token limit
// or when the caller asks, and streams the text in whole UTF-8 characters followed by the completion info.

#include "Libraries/LM/GenerateParameters.hpp"
#include "Libraries/LM/ModelContext.hpp"
#include "Libraries/LM/ToolCallParser.hpp"

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace lm {

enum class GenerateStopReason { stop, length, cancelled };

// "stop", "length", "cancelled".
std::string_view stopReasonName(GenerateStopReason reason);

struct GenerateCompletionInfo {
    // Tokens of the whole prompt, those a cache already held included.
    int promptTokenCount = 0;
    // Tokens produced, the end token excluded.
    int generationTokenCount = 0;
    // Seconds from the start until the first token was ready, and from then until the end.
    double promptTime = 0;
    double generateTime = 0;
    GenerateStopReason stopReason = GenerateStopReason::stop;

    double promptTokensPerSecond() const;
    double tokensPerSecond() const;
};

// One element of a generation's stream: a text chunk or a tool call, then the completion info last.
using Generation = std::variant<std::string, GenerateCompletionInfo, ToolCall>;

enum class GenerateDisposition { more, stop };

// Token ids that end a generation: the configuration's, the tokenizer's and the ids of the configuration's
// extra end tokens.
std::set<int> stopTokenIDs(const ModelContext& context);

struct GenerateOptions {
    // In: prefilled state to continue from (its tokens precede `input`); empty: fresh caches. Out: the caches
    // after the generation.
    KVCacheList cache;
    // In: the tokens the cache already holds, counted into promptTokenCount and seen by the penalties.
    std::vector<int> cachedTokens;
    // In: tool-call blocks of the output become ToolCall elements instead of text (when tools were offered).
    bool detectToolCalls = false;
    // Out: the tokens this generation added to the cache, in order: the input, then every produced token
    // that was fed back (all but the last one produced, or all of them when an end token followed).
    std::vector<int> addedTokens;
};

// Streams every element to `onElement`; returning stop from a text chunk or tool call ends the generation with the reason
// cancelled. Returns the completion info (also its last element).
GenerateCompletionInfo generate(const LMInput& input, const GenerateParameters& parameters, ModelContext& context,
                                const std::function<GenerateDisposition(const Generation&)>& onElement,
                                GenerateOptions* options = nullptr);

// The same at the token level: `onToken` sees every produced token id (the end token excluded).
GenerateCompletionInfo generateTokens(const LMInput& input, const GenerateParameters& parameters,
                                      ModelContext& context, const std::function<GenerateDisposition(int)>& onToken,
                                      GenerateOptions* options = nullptr);

} // namespace lm
