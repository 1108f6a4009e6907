#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Libraries/Tokenizers/JSONFields.hpp"

namespace tokenizers {

// Words held as byte ranges [begin, end) of one text, so that splitting copies no text.
struct PreTokenizedText {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> words;

    // The whole text as one word.
    explicit PreTokenizedText(std::string whole);
    std::string_view word(std::size_t index) const {
        return std::string_view(text).substr(words[index].first, words[index].second - words[index].first);
    }
};

// The "pre_tokenizer" of tokenizer.json: splits normalised text into the words the model encodes.
class PreTokenizer {
public:
    virtual ~PreTokenizer() = default;
    // Replaces every word by its parts, in order; empty parts are dropped.
    virtual void split(PreTokenizedText& pieces) const = 0;

    static std::unique_ptr<PreTokenizer> fromJSON(const Json& json);
};

}  // namespace tokenizers
