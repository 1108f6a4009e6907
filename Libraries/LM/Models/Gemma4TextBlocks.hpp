#pragma once

// The layers of the Gemma 4 language model (see Gemma4Text.hpp for the whole model).
// Shapes: x [B, L, hiddenSize]; queries [B, heads, L, headDim], keys and values [B, kvHeads, N, headDim].

#include "Libraries/LM/KVCache.hpp"
#include "Libraries/LM/Models/DecoderBlocks.hpp"
#include "Libraries/LM/Models/FusedTokenStep.hpp"
#include "Libraries/LM/Models/Gemma4TextConfiguration.hpp"
#include "Libraries/NN/Normalization.hpp"
#include "Libraries/NN/RoPE.hpp"
#include "Libraries/NN/SwitchLayers.hpp"

#include <memory>
#include <optional>

namespace lm {

// Every key and value a layer attended to in this pass (its cache's contents included), for the shared layers
// that read them.
struct Gemma4SharedKeyValues {
    Array keys;
    Array values;
    // Position of the pass's first token.
    int offset = 0;
};

// Grouped-query attention with RMS norms over each query and key head (weighted) and each value head
// (unweighted), the rotary embedding of the layer's kind, and a score scale of 1 (the norms fix the scale).
// A shared layer has only q_proj, q_norm and o_proj.
class Gemma4Attention : public nn::Module {
public:
    Gemma4Attention(const Gemma4TextConfiguration& configuration, int layer);

    // Own keys and values: appends them to `cache` (may be null) and returns what was attended to when `keep` is
    // set. Shared: attends to `shared` and `cache` is not used.
    Array operator()(const Array& x, const AttentionMask& mask, KVCache* cache,
                     std::optional<Gemma4SharedKeyValues>& shared, bool keep) const;

private:
    friend Gemma4TokenStep::Plan;
    bool ownsKeyValues() const { return static_cast<bool>(kProj_); }

    int heads_, keyValueHeads_, headDim_;
    float eps_;
    std::shared_ptr<nn::Linear> qProj_, kProj_, vProj_, oProj_;
    std::shared_ptr<nn::RMSNorm> qNorm_, kNorm_;
    std::shared_ptr<nn::RoPE> rope_;
};

// Softmax over every expert of a projection of the unweighted RMS norm of x (times hiddenSize^−½ and a learnt
// scale per channel), the top k renormalised to sum to 1 and scaled by each chosen expert's learnt factor.
class Gemma4Router : public nn::Module {
public:
    explicit Gemma4Router(const Gemma4TextConfiguration& configuration);
    // x [..., hiddenSize] → expert numbers [..., k] (uint32) and their weights [..., k].
    std::pair<Array, Array> operator()(const Array& x) const;

private:
    friend Gemma4TokenStep::Plan;
    int topK_;
    float eps_, rootSize_;
    std::shared_ptr<nn::Linear> proj_;
    Array scale_;
    Array perExpertScale_;
};

class Gemma4DecoderLayer : public nn::Module {
public:
    Gemma4DecoderLayer(const Gemma4TextConfiguration& configuration, int layer);
    // perLayerInput [B, L, hiddenSizePerLayerInput] for models with per-layer embeddings.
    Array operator()(const Array& x, const AttentionMask& mask, KVCache* cache,
                     std::optional<Gemma4SharedKeyValues>& shared, bool keep,
                     const std::optional<Array>& perLayerInput) const;

private:
    friend Gemma4TokenStep::Plan;
    Array feedForward(const Array& h) const;
    // The chosen experts' weighted sum for rows of one token each in one parallel region; nothing when the
    // experts or the activation are outside that step's form.
    std::optional<Array> routedOneToken(const Array& x, const Array& chosen, const Array& weights) const;

    std::shared_ptr<Gemma4Attention> selfAttn_;
    std::shared_ptr<GatedFeedForward> mlp_;
    std::shared_ptr<nn::RMSNorm> inputLayernorm_, postAttentionLayernorm_, preFeedforwardLayernorm_,
        postFeedforwardLayernorm_;
    // Experts beside the dense feed-forward.
    std::shared_ptr<Gemma4Router> router_;
    std::shared_ptr<nn::SwitchGLU> experts_;
    std::shared_ptr<nn::RMSNorm> postFeedforwardLayernorm1_, preFeedforwardLayernorm2_, postFeedforwardLayernorm2_;
    // Per-layer input.
    std::shared_ptr<nn::Linear> perLayerInputGate_, perLayerProjection_;
    std::shared_ptr<nn::RMSNorm> postPerLayerInputNorm_;
    nn::ActivationFunction activation_;
    Array layerScalar_;
};

} // namespace lm
