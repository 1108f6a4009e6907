#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Libraries/Tokenizers/JSONFields.hpp"

namespace tokenizers {

// The "pre_tokenizer" of tokenizer.json: splits normalised text into the words the model encodes.
class PreTokenizer {
public:
    virtual ~PreTokenizer() = default;
    // Replaces every piece by its parts, in order; empty parts are dropped.
    virtual void split(std::vector<std::string>& pieces) const = 0;

    static std::unique_ptr<PreTokenizer> fromJSON(const Json& json);
};

}  // namespace tokenizers
