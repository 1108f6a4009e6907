#pragma once

#include <memory>
#include <string>

#include "Libraries/Tokenizers/JSONFields.hpp"

namespace tokenizers {

// The "normalizer" of tokenizer.json: rewrites text before it is split into words.
class Normalizer {
public:
    virtual ~Normalizer() = default;
    virtual std::string normalize(std::string text) const = 0;

    // Null JSON gives no normalizer; an unknown type is an error.
    static std::unique_ptr<Normalizer> fromJSON(const Json& json);
};

}  // namespace tokenizers
