#pragma once

// The blocks of a decoder-only transformer as Llama and Qwen checkpoints name them:
//
//   tokens → model.embed_tokens → N × model.layers.i → model.norm → lm_head (or embed_tokens, tied) → logits
//   layer:  h = x + self_attn(input_layernorm(x));  out = h + mlp(post_attention_layernorm(h))
//
// Shapes: x [B, L, hiddenSize]; queries [B, heads, L, headDim], keys and values [B, kvHeads, L, headDim].
// Layers are built with placeholder weights that take no memory; the checkpoint's arrays replace them.

#include "Libraries/LM/Loading/LoadableModel.hpp"
#include "Libraries/LM/Models/DecoderConfiguration.hpp"
#include "Libraries/LM/Models/DecoderTokenStep.hpp"
#include "Libraries/LM/Models/FusedTokenStep.hpp"
#include "Libraries/NN/Activations.hpp"
#include "Libraries/NN/Embedding.hpp"
#include "Libraries/NN/Linear.hpp"
#include "Libraries/NN/Normalization.hpp"
#include "Libraries/NN/RoPE.hpp"

#include <memory>
#include <vector>

namespace lm {

// down_proj(activation(gate_proj(x)) · up_proj(x)), silu unless another gate activation is given
class GatedFeedForward : public nn::Module {
public:
    GatedFeedForward(int dimensions, int hiddenDimensions, nn::ActivationFunction gateActivation = nullptr);
    Array operator()(const Array& x) const;

private:
    friend class DecoderTokenStep;
    friend Gemma4TokenStep::Plan;
    std::shared_ptr<nn::Linear> gateProj_, upProj_, downProj_;
    nn::ActivationFunction gateActivation_;
};

// Grouped-query attention with rotary positions, optional query/key biases and optional per-head RMS norms of
// queries and keys (before the rotation).
class DecoderAttention : public nn::Module {
public:
    explicit DecoderAttention(const DecoderConfiguration& configuration);
    // `cache` (may be null) takes the new keys and values.
    Array operator()(const Array& x, const tensor::fast::AttentionMask& mask, KVCache* cache) const;

private:
    friend class DecoderTokenStep;
    int heads_, keyValueHeads_, headDim_;
    float scale_;
    std::shared_ptr<nn::Linear> qProj_, kProj_, vProj_, oProj_;
    std::shared_ptr<nn::RMSNorm> qNorm_, kNorm_;
    std::shared_ptr<nn::RoPE> rope_;
};

class DecoderLayer : public nn::Module {
public:
    explicit DecoderLayer(const DecoderConfiguration& configuration);
    Array operator()(const Array& x, const tensor::fast::AttentionMask& mask, KVCache* cache) const;

private:
    friend class DecoderTokenStep;
    std::shared_ptr<DecoderAttention> selfAttn_;
    std::shared_ptr<GatedFeedForward> mlp_;
    std::shared_ptr<nn::RMSNorm> inputLayernorm_, postAttentionLayernorm_;
};

// embed_tokens, layers and the final norm: tokens [B, L] → hidden states [B, L, hiddenSize].
class DecoderStack : public nn::Module {
public:
    explicit DecoderStack(const DecoderConfiguration& configuration);
    Array operator()(const Array& tokens, const KVCacheList& cache) const;
    const nn::Embedding& embedTokens() const { return *embedTokens_; }

private:
    friend class DecoderTokenStep;
    std::shared_ptr<nn::Embedding> embedTokens_;
    std::vector<std::shared_ptr<DecoderLayer>> layers_;
    std::shared_ptr<nn::RMSNorm> norm_;
};

// The whole model under "model", with its own output head "lm_head" unless it is tied to the embedding.
class DecoderModel : public LoadableModel {
public:
    explicit DecoderModel(const DecoderConfiguration& configuration);

    LMOutput operator()(const LMInput::Text& input, const KVCacheList& cache) override;
    LMOutput lastPosition(const LMInput::Text& input, const KVCacheList& cache) override;
    // The call without the fused single-token step: every operation of every layer in turn.
    LMOutput layerByLayer(const LMInput::Text& input, const KVCacheList& cache) const;
    KVCacheList newCache(const GenerateParameters& parameters) const override;
    // Drops the rotary tables some checkpoints store, and a stored head when the head is tied.
    Weights sanitize(Weights weights) const override;

    const DecoderConfiguration& configuration() const { return configuration_; }

private:
    friend class DecoderTokenStep;
    DecoderConfiguration configuration_;
    std::shared_ptr<DecoderStack> model_;
    std::shared_ptr<nn::Linear> lmHead_;
    // One token at a time takes the fused step where the layers allow it.
    std::unique_ptr<DecoderTokenStep> tokenStep_ = std::make_unique<DecoderTokenStep>();
};

} // namespace lm
