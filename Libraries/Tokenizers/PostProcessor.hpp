#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Libraries/Tokenizers/JSONFields.hpp"

namespace tokenizers {

// The "post_processor" of tokenizer.json: adds the special tokens around an encoded text.
class PostProcessor {
public:
    virtual ~PostProcessor() = default;
    virtual std::vector<int> process(std::vector<int> ids) const = 0;

    static std::unique_ptr<PostProcessor> fromJSON(const Json& json);
};

}  // namespace tokenizers
