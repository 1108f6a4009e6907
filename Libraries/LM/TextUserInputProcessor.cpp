/*
 * Turns a text-only user input into token ids. prepare() first counts the media and throws if
 * there is any, then passes the generated messages to promptTokens(), which renders the chat
 * template or encodes the joined texts. promptTokens() keeps no state, so a prompt can be counted
 * without a processor.
 */
#include "Libraries/LM/TextUserInputProcessor.hpp"

namespace lm {

std::vector<int> promptTokens(const tokenizers::Tokenizer& tokenizer, const nlohmann::ordered_json& messages,
                              const std::optional<nlohmann::ordered_json>& tools,
                              const std::optional<nlohmann::ordered_json>& additionalContext) {
    if (tokenizer.hasChatTemplate()) {
        return tokenizer.applyChatTemplate(messages, tools,
                                           additionalContext.value_or(nlohmann::ordered_json::object()), true);
    }
    std::string text;
    for (const auto& message : messages) {
        const auto& content = message.at("content");
        // The test looks at the text gathered so far, not at the message: contents "", "a", "",
        // "b" give "a\n\n\n\nb", with no separator for the leading empty message.
        if (!text.empty()) {
            text += "\n\n";
        }
        if (content.is_string()) {
            text += content.get<std::string>();
        } else {
            for (const auto& part : content) {
                // Parts of other types are skipped, and a text part without a "text" field adds
                // nothing.
                if (part.value("type", "") == "text") {
                    text += part.value("text", "");
                }
            }
        }
    }
    return tokenizer.encode(text);
}

TextUserInputProcessor::TextUserInputProcessor(std::shared_ptr<const tokenizers::Tokenizer> tokenizer,
                                               std::shared_ptr<const MessageGenerator> messageGenerator)
    : tokenizer_(std::move(tokenizer)), messageGenerator_(std::move(messageGenerator)) {
    // Filling in a default here lets prepare() dereference messageGenerator_ without a check.
    if (!messageGenerator_) {
        messageGenerator_ = std::make_shared<MessageGenerator>();
    }
}

LMInput TextUserInputProcessor::prepare(const UserInput& input) const {
    const std::vector<UserInput::Message> messages = input.messages();
    // Media can sit on the input as well as inside messages, so both are summed: one image on the
    // input and two videos in a message report 3 media items.
    std::size_t media = input.images.size() + input.videos.size() + input.audios.size();
    for (const auto& message : messages) {
        media += message.images.size() + message.videos.size() + message.audios.size();
    }
    if (media > 0) {
        throw ProcessorError("This model reads text only; the input holds " + std::to_string(media) +
                             (media == 1 ? " media item." : " media items."));
    }
    return LMInput(promptTokens(*tokenizer_, messageGenerator_->generate(messages), input.tools,
                                input.additionalContext));
}

} // namespace lm
