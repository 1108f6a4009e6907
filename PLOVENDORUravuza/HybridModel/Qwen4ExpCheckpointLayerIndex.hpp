#pragma once

// The decoder-layer tensors of a checkpoint, grouped by layer number and shard file, read once from the
// index so that each layer load opens only the shards that hold its tensors. A layer tensor's name is the
// kind's layer prefix ("model.layers." for the standard checkpoint, "language_model.model.layers." for the
// alternative one), the layer number in decimal, ".", and the rest; other names are left out. An
// immutable value once built; any thread may read it.

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpApprovedDigests.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpModelFiles.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct Qwen4ExpCheckpointLayerIndex {
    // Layer → shard file (as the index writes it) → full tensor names, each list in ascending order.
    std::map<std::int64_t, std::map<std::string, std::vector<std::string>>> keysByLayer;
    bool standardQwen4 = false;

    // Throws what Qwen4ExpWeightMap::read throws.
    Qwen4ExpCheckpointLayerIndex(const Qwen4ExpModelFiles& files, bool standardQwen4,
                                 const Qwen4ExpApprovedDigests& digests = Qwen4ExpApprovedDigests::pinned());

    static std::string_view layerPrefix(bool standardQwen4);

    // The layer's shard files and names; empty for another checkpoint kind or a layer the index lacks.
    std::map<std::string, std::vector<std::string>> selectedKeys(std::int64_t layer, bool standardQwen4) const;

    friend bool operator==(const Qwen4ExpCheckpointLayerIndex&, const Qwen4ExpCheckpointLayerIndex&) = default;
};

}  // namespace ploven
