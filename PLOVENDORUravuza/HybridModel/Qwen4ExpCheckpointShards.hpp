#pragma once

// What both checkpoint loaders do with the shards an index selected: each shard opened once, in name
// order, its tensors read in name order, either past the file cache through the uncached reader (each
// read announced to the allocation hook) or through the array framework's lazy safetensors loader (the
// hook is never consulted); and the names and values brought to the model's parameters.

#include "Libraries/Tensor/Array.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpModelFiles.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpUncachedTensorReader.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

class Qwen4ExpCheckpointShards {
public:
    // `read` gives the tensor; a name the shard lacks is missingTensor of the checkpoint loaders.
    using Visit = std::function<void(const std::string& shard, const std::string& rawName,
                                     const std::function<tensor::Array()>& read)>;

    Qwen4ExpCheckpointShards(const Qwen4ExpModelFiles& files, bool uncachedIO, Qwen4ExpAllocationHook beforeAllocation);

    // Visits every listed name of every shard. Shards are opened beneath the model folder (or through the
    // integrity check's opener); their readers' and headers' errors pass unchanged.
    void forEach(const std::map<std::string, std::vector<std::string>>& namesByShard, const Visit& visit) const;

    // The name the model installs a raw checkpoint name under ("language_model." in front for the
    // standard checkpoint, then the sanitiser's normalisation), or nothing for a tensor it does not use.
    static std::optional<std::string> modelName(const std::string& rawName, bool standardQwen4);

    // Stores the tensor under its parameter name: duplicateTensor when the name is taken; for the standard
    // checkpoint a zero-centred norm weight is stored as float32 minus the 1 the checkpoint adds.
    static void store(std::map<std::string, tensor::Array>& parameters, const std::string& parameterName,
                      const tensor::Array& tensor, bool standardQwen4);

private:
    const Qwen4ExpModelFiles& files_;
    bool uncachedIO_;
    Qwen4ExpAllocationHook beforeAllocation_;
};

}  // namespace ploven
