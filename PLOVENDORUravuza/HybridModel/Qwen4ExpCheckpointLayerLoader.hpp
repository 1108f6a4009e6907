#pragma once

// Builds one fully initialised decoder layer from the checkpoint, so that a load can be measured,
// limited and stopped between layers: the layer's tensors are found through the layer index, read
// shard by shard, renamed to the layer's parameters, adapted to the layout the layer expects (the
// standard checkpoint's shifted norm weights and joined input-mix rows), kept quantised or dequantised,
// and installed with full verification. The n-gram tables of a per-layer embedding stay on disk for
// the lazy n-gram storage when the stored quantisation is kept. Holds no state; runs on the caller's
// thread, which also runs the allocation hook.

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpApprovedDigests.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpCheckpointLayerIndex.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpDecoderLayer.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpFusionLevel.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpLayerBenchAblation.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpModelFiles.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpUncachedTensorReader.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace ploven {

struct Qwen4ExpLoadedDecoderLayer {
    std::shared_ptr<Qwen4ExpDecoderLayer> layer;
    std::int64_t layerIndex = 0;
    // Names the index lists for the layer, over all its shards (n-gram tables left on disk included).
    std::int64_t tensorCount = 0;
    std::int64_t shardCount = 0;
    // Bytes of the parameters the load evaluated; 0 without `materialize`.
    std::int64_t materializedBytes = 0;
};

struct Qwen4ExpLayerLoadOptions {
    // Built from the folder when absent; the runtime passes the one it built for the whole model.
    std::optional<Qwen4ExpCheckpointLayerIndex> index;
    bool standardQwen4 = true;
    // Evaluate the installed parameters before returning.
    bool materialize = true;
    // Told of every uncached read before it allocates; throws to refuse it.
    Qwen4ExpAllocationHook beforeAllocation;
    // Keep the stored quantisation, or dequantise every packed weight to float32.
    bool useCheckpointQuantization = true;
    // Read past the file cache, or through the array framework's lazy loader (the hook is then unused).
    bool uncachedIO = true;
    Qwen4ExpFusionLevel fusionLevel = Qwen4ExpFusionLevel::none;
    std::optional<std::int64_t> routedExpertCount;
    Qwen4ExpLayerBenchAblation ablation = Qwen4ExpLayerBenchAblation::none;
    Qwen4ExpApprovedDigests digests = Qwen4ExpApprovedDigests::pinned();
};

namespace Qwen4ExpCheckpointLayerLoader {

// Throws the configuration's or index's error, unsupportedLayer (a layer outside layer_types or without
// tensors in the index), the reader's, header's or hook's error, missingTensor (a listed tensor absent
// from its shard, a name of another layer, a missing or misshapen input-mix tensor), duplicateTensor,
// invalidIndex (dequantising without a packing; n-gram tables that do not match the layer), the n-gram
// storage's error, or the layer library's verification error.
Qwen4ExpLoadedDecoderLayer load(std::int64_t layer, const Qwen4ExpModelFiles& files,
                                const Qwen4ExpLayerLoadOptions& options);

}  // namespace Qwen4ExpCheckpointLayerLoader

}  // namespace ploven
