#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Libraries/Jinja/Template.hpp"
#include "Libraries/Tokenizers/AddedVocabulary.hpp"
#include "Libraries/Tokenizers/BPEModel.hpp"
#include "Libraries/Tokenizers/Decoder.hpp"
#include "Libraries/Tokenizers/Normalizer.hpp"
#include "Libraries/Tokenizers/PostProcessor.hpp"
#include "Libraries/Tokenizers/PreTokenizer.hpp"
#include "Libraries/Tokenizers/TokenizerError.hpp"

namespace tokenizers {

// A model's tokenizer, loaded from its folder: tokenizer.json (model, normalizer, pre-tokenizer,
// post-processor, decoder, added tokens), tokenizer_config.json (named special tokens, chat
// template, decoding clean-up) and, when present, generation_config.json (end-of-sequence ids).
// Immutable after loading; every method may be called from several threads at once.
class Tokenizer {
public:
    // Strict: a missing or malformed file, or a component this library does not implement, throws
    // TokenizerError naming it. A chat template that does not parse throws too.
    static std::unique_ptr<Tokenizer> fromFolder(const std::filesystem::path& folder);
    // The same from file contents; `generationConfig` may be null.
    static std::unique_ptr<Tokenizer> fromJSON(const nlohmann::json& tokenizer, const nlohmann::json& config,
                                               const nlohmann::json& generationConfig);

    // `parseSpecialTokens` false treats the text of special tokens as plain text, so that user
    // text cannot produce control tokens.
    std::vector<int> encode(std::string_view text, bool addSpecialTokens = true, bool parseSpecialTokens = true) const;
    std::string decode(const std::vector<int>& ids, bool skipSpecialTokens = false) const;
    // The decoded bytes before any clean-up or repair of invalid UTF-8; used by streaming decode.
    std::string decodeBytes(const std::vector<int>& ids, bool skipSpecialTokens) const;

    std::optional<int> tokenToID(std::string_view token) const;
    std::optional<std::string> idToToken(int id) const;
    int vocabularySize() const;
    bool isSpecial(int id) const;

    const std::optional<std::string>& bosToken() const { return bosToken_; }
    const std::optional<std::string>& eosToken() const { return eosToken_; }
    const std::optional<std::string>& unknownToken() const { return unknownToken_; }
    std::optional<int> bosTokenID() const;
    std::optional<int> eosTokenID() const;
    std::optional<int> unknownTokenID() const;
    // The eos token of tokenizer_config.json together with the ids of generation_config.json.
    const std::set<int>& eosTokenIDs() const { return eosTokenIDs_; }

    bool hasChatTemplate() const { return chatTemplate_ != nullptr; }
    // Renders the chat template. `messages` is a list of {"role", "content"} maps whose content is
    // a text or a list of typed parts; `tools` (function form) is passed only when present;
    // `additionalContext` keys (enable_thinking, preserve_thinking, reasoning_effort, ...) join the
    // template's variables. Throws MissingChatTemplateError, or jinja::TemplateError unchanged.
    std::string renderChatTemplate(const nlohmann::ordered_json& messages, const std::optional<nlohmann::ordered_json>& tools,
                                   const nlohmann::ordered_json& additionalContext, bool addGenerationPrompt) const;
    // The rendered template encoded without added special tokens (the template writes its own).
    std::vector<int> applyChatTemplate(const nlohmann::ordered_json& messages, const std::optional<nlohmann::ordered_json>& tools,
                                       const nlohmann::ordered_json& additionalContext, bool addGenerationPrompt) const;

private:
    Tokenizer() = default;
    void encodeText(std::string text, std::vector<int>& ids) const;

    std::unique_ptr<BPEModel> model_;
    std::unique_ptr<AddedVocabulary> added_;
    std::unique_ptr<Normalizer> normalizer_;
    std::unique_ptr<PreTokenizer> preTokenizer_;
    std::unique_ptr<PostProcessor> postProcessor_;
    std::unique_ptr<Decoder> decoder_;
    std::optional<std::string> bosToken_, eosToken_, unknownToken_, padToken_;
    std::set<int> eosTokenIDs_;
    bool cleanUpTokenizationSpaces_ = false;
    std::unique_ptr<jinja::Template> chatTemplate_;
    std::unique_ptr<jinja::Template> toolChatTemplate_;
};

}  // namespace tokenizers
