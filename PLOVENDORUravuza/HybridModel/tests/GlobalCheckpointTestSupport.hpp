#pragma once

// The global tensors of the small configuration as a checkpoint folder of either kind, for the tests of the
// global loader and of the guards around it.

#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGlobalCheckpointLoader.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/CheckpointTestSupport.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ploven::checkpointTest {

inline constexpr const char* firstShard = "model-00001-of-00002.safetensors";
inline constexpr const char* secondShard = "model-00002-of-00002.safetensors";

// A checkpoint of the global tensors of the small configuration, quantised 4-bit in groups of 32, in the
// naming of its kind, and the parameters the model must end up with.
struct GlobalCheckpoint {
    bool standard;
    CheckpointFolder folder;
    std::map<std::string, tensor::Array> expected;
    Qwen4ExpApprovedDigests digests;

    explicit GlobalCheckpoint(bool standardQwen4, const std::function<void(GlobalCheckpoint&)>& change = {})
        : standard(standardQwen4) {
        const Json config = hybridModelTest::smallConfigJSON(standard);
        const Qwen4ExpConfiguration c = decodeJSON<Qwen4ExpConfiguration>(config);
        const Qwen4ExpGlobalTextModel layout(c.textConfiguration, Qwen4ExpQuantizationSpec::modelWide(c.quantization));
        const std::string modelPrefix = standard ? "model." : "language_model.model.";
        const std::string headPrefix = standard ? "" : "language_model.";
        for (auto [name, value] : randomParameters(layout, "", 11)) {
            expected.emplace(name, value);
            if (standard && name == "hyper_connection_mixer.hc_norm.weight") {
                // The standard checkpoint stores zero-centred norm weights shifted by one.
                value = tensor::add(tensor::astype(value, tensor::Dtype::float32), tensor::Array(1.0f));
                expected.at(name) = tensor::subtract(value, tensor::Array(1.0f));
            }
            const bool head = name.rfind("lm_head.", 0) == 0;
            folder.add(head || name.rfind("hyper", 0) == 0 ? secondShard : firstShard,
                       {{(head ? headPrefix : modelPrefix) + name, value}});
        }
        // Selected, read, and left out: a rotary table, and a layer tensor that is not selected at all.
        folder.add(secondShard, {{modelPrefix + "hyper_connection_mixer.rotary_emb.inv_freq", tensor::zeros({8})},
                                 {modelPrefix + "layers.0.mlp.gate.weight", tensor::zeros({4, 64})}});
        if (change) change(*this);
        digests = folder.write(config);
    }

    std::shared_ptr<Qwen4ExpLoadedGlobalTextModel> load(const Qwen4ExpAllocationHook& hook, bool uncached = true,
                                                        bool materialize = true,
                                                        const std::optional<Qwen4ExpModelFiles>& files = {}) const {
        return Qwen4ExpGlobalCheckpointLoader::load(files.value_or(Qwen4ExpModelFiles(folder.path())), standard,
                                                    materialize, hook, uncached, digests);
    }
};

}  // namespace ploven::checkpointTest
