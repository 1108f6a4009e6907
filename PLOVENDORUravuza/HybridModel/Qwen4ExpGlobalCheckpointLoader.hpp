#pragma once

// Builds the hybrid model's global text model (embedding, final mixer, output head) from its checkpoint,
// once before the first decoder layer. Holds no state; runs on the caller's thread, which also runs the
// allocation hook.

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpApprovedDigests.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGlobalTextModel.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpModelFiles.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpUncachedTensorReader.hpp"

#include <cstdint>
#include <memory>

namespace ploven {

struct Qwen4ExpGlobalLoadReport {
    // Parameters installed.
    std::int64_t tensorCount = 0;
    // Distinct shard files read.
    std::int64_t shardCount = 0;
    // Bytes of every parameter when the load evaluated them, else 0.
    std::int64_t materializedBytes = 0;

    friend bool operator==(const Qwen4ExpGlobalLoadReport&, const Qwen4ExpGlobalLoadReport&) = default;
};

class Qwen4ExpLoadedGlobalTextModel {
public:
    Qwen4ExpLoadedGlobalTextModel(std::shared_ptr<Qwen4ExpGlobalTextModel> model, Qwen4ExpGlobalLoadReport report)
        : model_(std::move(model)), report_(report) {}

    const std::shared_ptr<Qwen4ExpGlobalTextModel>& model() const { return model_; }
    const Qwen4ExpGlobalLoadReport& report() const { return report_; }

private:
    std::shared_ptr<Qwen4ExpGlobalTextModel> model_;
    Qwen4ExpGlobalLoadReport report_;
};

namespace Qwen4ExpGlobalCheckpointLoader {

// Loads the configuration, selects the global tensors of the index ("model.embed_tokens.",
// "model.hyper_connection_mixer.", "lm_head." for the standard checkpoint; the same under
// "language_model." for the alternative one), reads them shard by shard and installs them with full
// verification; with `materialize` evaluates every parameter. Tensors that normalise to nothing or map
// to no submodule are left out. Throws the configuration's, index's, reader's, header's or hook's error,
// missingTensor, duplicateTensor, or the layer library's verification error.
std::shared_ptr<Qwen4ExpLoadedGlobalTextModel> load(
    const Qwen4ExpModelFiles& files, bool standardQwen4, bool materialize,
    const Qwen4ExpAllocationHook& beforeAllocation, bool uncachedIO,
    const Qwen4ExpApprovedDigests& digests = Qwen4ExpApprovedDigests::pinned());

}  // namespace Qwen4ExpGlobalCheckpointLoader

}  // namespace ploven
