#pragma once

// Which model a container holds and how to read its tokens: the model folder, its display name and the
// extra end-of-generation tokens beyond the tokenizer's own.

#include <filesystem>
#include <set>
#include <string>

namespace lm {

struct ModelConfiguration {
    // The folder holding config.json, the weights and the tokenizer files.
    std::filesystem::path directory;
    // How logs and errors name the model: a hub identifier, or the folder's name by default.
    std::string name;
    // Token texts that end a generation besides the tokenizer's end token (e.g. "<|eot_id|>").
    std::set<std::string> extraEOSTokens;
    // Token ids that end a generation, from config.json and generation_config.json.
    std::set<int> eosTokenIds;

    ModelConfiguration() = default;
    explicit ModelConfiguration(std::filesystem::path directory, std::string name = {});
};

} // namespace lm
