#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Libraries/Tokenizers/JSONFields.hpp"

namespace tokenizers {

// The "decoder" of tokenizer.json: turns token strings back into bytes of text. Tokens may hold
// raw bytes along the way (byte-level and byte-fallback tokens); the caller makes text of the
// joined result.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual void decode(std::vector<std::string>& tokens) const = 0;

    // `addedTokens` are the contents of added tokens, which byte-level decoding leaves as they are.
    static std::unique_ptr<Decoder> fromJSON(const Json& json, const std::unordered_set<std::string>& addedTokens);
};

}  // namespace tokenizers
