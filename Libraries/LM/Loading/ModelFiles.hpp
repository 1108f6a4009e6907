#pragma once

// The files of a model folder as the hub ships them: config.json, generation_config.json, and the weights in
// model.safetensors or in shards listed by model.safetensors.index.json.

#include "Libraries/Tensor/Array.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace lm {

// The folder's JSON file `name`, which must hold an object; nullopt when the file is absent and not required.
// Throws ModelLoadingError naming the file.
std::optional<nlohmann::json> readModelJSON(const std::filesystem::path& directory, const std::string& name,
                                            bool required);

// Every tensor of the folder's weights: the mapped file's bytes used in place where the mapping can be kept safe
// (tensor::MappedFile), else read lazily (each tensor's bytes copied once, on first use). Shard names of the index
// must be plain file names directly in the folder; they are opened without following symbolic links. Throws
// ModelLoadingError naming the file and tensor.
std::map<std::string, tensor::Array> loadModelWeights(const std::filesystem::path& directory);

// The "eos_token_id" entries (one id or a list) of config.json and generation_config.json.
std::set<int> configuredEOSTokenIds(const std::filesystem::path& directory);

} // namespace lm
