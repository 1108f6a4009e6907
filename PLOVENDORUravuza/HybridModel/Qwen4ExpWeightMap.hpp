#pragma once

// The "weight_map" of a checkpoint's model.safetensors.index.json: which shard file holds each tensor.
// Shard names come from the file, so each must be a single path component of the model folder (no "/",
// no "." or "..", no NUL); any other is refused with the index. For the standard checkpoint the index
// must be byte for byte the approved file.

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpApprovedDigests.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpModelFiles.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct Qwen4ExpWeightMap {
    static constexpr std::string_view fileName = "model.safetensors.index.json";

    // Tensor name → shard file name, in name order.
    std::map<std::string, std::string> shardByTensor;

    // Throws Qwen4ExpCheckpointSliceLoaderError::invalidIndex (the file missing or unreadable, not a JSON
    // object with an object "weight_map" of texts, or a shard name that is not one component), the
    // digest check's invariant error, or the opener's own refusal.
    static Qwen4ExpWeightMap read(const Qwen4ExpModelFiles& files, bool standardQwen4,
                                  const Qwen4ExpApprovedDigests& digests);

    // Shard file → the tensor names `select` accepts, each list in ascending order.
    std::map<std::string, std::vector<std::string>> namesByShard(
        const std::function<bool(const std::string& name)>& select) const;
};

}  // namespace ploven
