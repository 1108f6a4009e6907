#pragma once

// The input processor of text models, and the one way a prompt becomes tokens: counting a prompt before
// admission and generating from it both go through promptTokens, so the two counts agree.

#include "Libraries/LM/MessageGenerator.hpp"
#include "Libraries/LM/UserInputProcessor.hpp"
#include "Libraries/Tokenizers/Tokenizer.hpp"

#include <memory>

namespace lm {

// The chat template rendered over `messages` with the tools and additional context, with the generation
// prompt, and tokenised; a tokenizer without a chat template gives the plain encoding of the messages' texts
// joined by blank lines.
std::vector<int> promptTokens(const tokenizers::Tokenizer& tokenizer, const nlohmann::ordered_json& messages,
                              const std::optional<nlohmann::ordered_json>& tools,
                              const std::optional<nlohmann::ordered_json>& additionalContext);

// Refuses media (this model reads text only); otherwise the messages, built by the message generator, through
// promptTokens. Thread-safe.
class TextUserInputProcessor : public UserInputProcessor {
public:
    TextUserInputProcessor(std::shared_ptr<const tokenizers::Tokenizer> tokenizer,
                           std::shared_ptr<const MessageGenerator> messageGenerator = nullptr);
    LMInput prepare(const UserInput& input) const override;

private:
    std::shared_ptr<const tokenizers::Tokenizer> tokenizer_;
    std::shared_ptr<const MessageGenerator> messageGenerator_;
};

// Thrown by a processor for input its model cannot take.
class ProcessorError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

} // namespace lm
