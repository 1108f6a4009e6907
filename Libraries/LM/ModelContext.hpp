#pragma once

// Everything a loaded model is used through: its configuration, the model, its input processor and tokenizer.

#include "Libraries/LM/LanguageModel.hpp"
#include "Libraries/LM/ModelConfiguration.hpp"
#include "Libraries/LM/UserInputProcessor.hpp"
#include "Libraries/Tokenizers/Tokenizer.hpp"

#include <memory>

namespace lm {

struct ModelContext {
    ModelConfiguration configuration;
    std::shared_ptr<LanguageModel> model;
    std::shared_ptr<UserInputProcessor> processor;
    std::shared_ptr<const tokenizers::Tokenizer> tokenizer;
};

} // namespace lm
