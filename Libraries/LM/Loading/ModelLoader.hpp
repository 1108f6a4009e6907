#pragma once

// Loading a model folder: config.json picks the family by "model_type", the family builds its module tree, and
// the checkpoint's tensors are installed into it (packed layers as they are stored). Every check runs before a
// model is returned: a bad folder throws ModelLoadingError and yields nothing.

#include "Libraries/LM/Loading/ModelTypeRegistry.hpp"
#include "Libraries/LM/Loading/TokenizerLoader.hpp"
#include "Libraries/LM/ModelContainer.hpp"

#include <filesystem>
#include <memory>

namespace lm {

// The model with every weight of the folder read into memory.
std::shared_ptr<LoadableModel> loadModel(const std::filesystem::path& directory,
                                         const ModelTypeRegistry& registry = ModelTypeRegistry::languageModels());

// The model, its configuration (end-of-sequence ids of config.json and generation_config.json), the tokenizer
// from `tokenizerLoader` and the library's text processor over it.
ModelContext loadModelContext(const std::filesystem::path& directory, const TokenizerLoader& tokenizerLoader,
                              const ModelTypeRegistry& registry = ModelTypeRegistry::languageModels());

std::shared_ptr<ModelContainer> loadModelContainer(const std::filesystem::path& directory,
                                                   const TokenizerLoader& tokenizerLoader,
                                                   const ModelTypeRegistry& registry = ModelTypeRegistry::languageModels());

} // namespace lm
