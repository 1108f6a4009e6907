#pragma once

// The three pieces of the hybrid model that belong to no decoder layer: the token embedding under the
// stack ("embed_tokens"), the final hyper-connection mixer that reduces the residual streams to one hidden
// state ("hyper_connection_mixer"), and the output head ("lm_head"). Built in the checkpoint's quantised
// layout when a packing is given. Forward operations only read the module.

#include "Libraries/NN/Embedding.hpp"
#include "Libraries/NN/Linear.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGatedResidual.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpTextConfiguration.hpp"

#include <memory>
#include <optional>

namespace ploven {

class Qwen4ExpGlobalTextModel : public nn::Module {
public:
    Qwen4ExpGlobalTextModel(const Qwen4ExpTextConfiguration& configuration,
                            const std::optional<Qwen4ExpQuantizationSpec>& quantization);

    // Token ids → one embedding vector each, ids.shape + [H].
    tensor::Array embed(const tensor::Array& ids) const;
    // Residual streams [B, L, S·H] → one hidden state per token [B, L, H].
    tensor::Array reduceHyperStreams(const tensor::Array& streams) const;
    // Hidden states [B, L, H] → vocabulary logits [B, L, V].
    tensor::Array logits(const tensor::Array& hidden) const;

    const Qwen4ExpTextConfiguration& configuration() const { return configuration_; }
    const std::optional<Qwen4ExpQuantizationSpec>& quantization() const { return quantization_; }
    const std::shared_ptr<nn::Embedding>& embedTokens() const { return embedTokens_; }
    const std::shared_ptr<Qwen4ExpGatedResidual>& hyperConnectionMixer() const { return hyperConnectionMixer_; }
    const std::shared_ptr<nn::Linear>& lmHead() const { return lmHead_; }

private:
    Qwen4ExpTextConfiguration configuration_;
    std::optional<Qwen4ExpQuantizationSpec> quantization_;
    std::shared_ptr<nn::Embedding> embedTokens_;
    std::shared_ptr<Qwen4ExpGatedResidual> hyperConnectionMixer_;
    std::shared_ptr<nn::Linear> lmHead_;
};

}  // namespace ploven
