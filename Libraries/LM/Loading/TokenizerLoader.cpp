#include "Libraries/LM/Loading/TokenizerLoader.hpp"

namespace lm {

std::shared_ptr<const tokenizers::Tokenizer> FolderTokenizerLoader::load(const std::filesystem::path& directory) const {
    return tokenizers::Tokenizer::fromFolder(directory);
}

} // namespace lm
