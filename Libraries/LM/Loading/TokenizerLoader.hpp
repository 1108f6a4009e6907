#pragma once

// How the container loader gets a model folder's tokenizer. Callers inject their own loader (the service
// brings one); the library's default loads the folder strictly with the tokenizer library.

#include "Libraries/Tokenizers/Tokenizer.hpp"

#include <filesystem>
#include <memory>

namespace lm {

// Thrown when a chat is rendered for a tokenizer without a chat template; callers may count or encode the plain
// text instead. The tokenizer library throws it as it is, so no caller has to translate it.
using MissingChatTemplateError = tokenizers::MissingChatTemplateError;

class TokenizerLoader {
public:
    virtual ~TokenizerLoader() = default;
    // Throws for a missing or malformed tokenizer file.
    virtual std::shared_ptr<const tokenizers::Tokenizer> load(const std::filesystem::path& directory) const = 0;
};

// tokenizer.json, tokenizer_config.json, generation_config.json and chat_template.jinja of the folder, strictly.
class FolderTokenizerLoader : public TokenizerLoader {
public:
    std::shared_ptr<const tokenizers::Tokenizer> load(const std::filesystem::path& directory) const override;
};

} // namespace lm
