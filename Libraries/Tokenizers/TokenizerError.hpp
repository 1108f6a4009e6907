#pragma once

#include <stdexcept>

namespace tokenizers {

// Every failure to load or use a tokenizer: a missing or malformed file, an unsupported component.
class TokenizerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The tokenizer has no chat template; callers may fall back to plain encoding.
class MissingChatTemplateError : public TokenizerError {
public:
    MissingChatTemplateError() : TokenizerError("This tokenizer does not have a chat template.") {}
};

}  // namespace tokenizers
