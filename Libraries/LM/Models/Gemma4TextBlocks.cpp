/*
 * Computes one Gemma 4 decoder layer: attention, a dense feed-forward network, optional routed
 * experts and an optional per-layer input. Attention either produces its own keys and values, and
 * may leave them in a shared slot, or reads that slot when it belongs to a shared layer. The
 * router picks experts and weights for each token; a single position first tries a direct step
 * over the chosen experts, and the general gathered path takes over when that declines. The two
 * expert paths must apply the same activation and weighting.
 */
#include "Libraries/LM/Models/Gemma4TextBlocks.hpp"

#include "Libraries/LM/Models/ExpertsStep.hpp"
#include "Libraries/LM/Models/StepValues.hpp"
#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "Libraries/Tensor/fast/Normalization.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Indexing.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"
#include "Libraries/Tensor/ops/Sort.hpp"

#include <cmath>
#include <limits>

namespace lm {
namespace {

// The rotation of the whole head width in which only the first `rotated` / 2 channel pairs turn, at the
// frequencies they have in a head of headDim channels; the other pairs stand still (an infinite wavelength).
class ProportionalRoPE : public nn::RoPE {
public:
    ProportionalRoPE(int headDim, int rotated, float base)
        : nn::RoPE(headDim, false, wavelengths(headDim, rotated, base), 1.0f) {}

private:
    static Array wavelengths(int headDim, int rotated, float base) {
        // Infinity makes position / wavelength zero, so the remaining pairs are never rotated.
        std::vector<float> values(static_cast<std::size_t>(headDim / 2), std::numeric_limits<float>::infinity());
        for (int i = 0; i < rotated / 2; ++i) {
            // The exponent divides by the full head width, not by the rotated part. For headDim 8,
            // rotated 4 and base 10000 the wavelengths are {1, 10, ∞, ∞}.
            values[std::size_t(i)] = static_cast<float>(std::pow(static_cast<double>(base), 2.0 * i / headDim));
        }
        return Array(values, {std::int64_t(values.size())});
    }
};

std::shared_ptr<nn::RoPE> layerRope(const Gemma4RopeParameters& rope, int headDim) {
    // Rounding guards against a float product just below the whole number, which truncation would
    // turn into one channel less. A factor of 0.25 on 256 channels gives 64.
    const int rotated = static_cast<int>(std::lround(rope.partialRotaryFactor * static_cast<float>(headDim)));
    if (rope.proportional && rotated < headDim) {
        return std::make_shared<ProportionalRoPE>(headDim, rotated, rope.theta);
    }
    // Here the frequencies are spread over the rotated channels themselves. With all channels
    // rotated, the proportional form has the same wavelengths, so it needs no class of its own.
    return std::make_shared<nn::RoPE>(rotated, false, rope.theta);
}

// [B, L, heads · headDim] → [B, L, heads, headDim]
Array heads(const Array& x, int count, int headDim) { return tensor::reshape(x, {x.dim(0), x.dim(1), count, headDim}); }

// Swaps axes 1 and 2, which makes it its own inverse: attention uses it both to bring heads
// forward and to put them back.
Array toHeadMajor(const Array& x) { return tensor::transpose(x, {0, 2, 1, 3}); }

// activation(gate) · up as the gathered path stores each step, for the activations the step computes itself.
template <float (*activation)(float)>
void gemma4Gated(tensor::Dtype type, const float* gate, float* up, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        // Rounds to the tensor's dtype after the activation as well as after the product; rounding
        // just once at the end could differ from the gathered path in the last bits.
        up[i] = roundTo(type, roundTo(type, activation(roundTo(type, gate[i]))) * roundTo(type, up[i]));
    }
}

// The activations with a vector kernel, through it as the layer-by-layer path applies them.
template <tensor::kernels::simd::UnaryOp activation>
void gemma4GatedByKernel(tensor::Dtype type, const float* gate, float* up, std::int64_t count) {
    token_step::applyGate(activation, type, gate, up, count);
}

// The exact form through erf, paired with nn::gelu below; the tanh approximation goes through its
// own kernel.
float gemma4Gelu(float x) { return 0.5f * x * (1.0f + std::erf(x / std::sqrt(2.0f))); }

ExpertHidden gemma4Hidden(nn::ActivationFunction activation) {
    using tensor::kernels::simd::UnaryOp;
    if (activation == nn::geluApproximate) {
        return gemma4GatedByKernel<UnaryOp::geluApproximate>;
    }
    if (activation == nn::gelu) {
        return gemma4Gated<gemma4Gelu>;
    }
    if (activation == nn::silu) {
        return gemma4GatedByKernel<UnaryOp::silu>;
    }
    // No matching function: the one-token step then declines, and the gathered path applies the
    // activation itself.
    return nullptr;
}

nn::SwitchGLU::Activation gatedActivation(nn::ActivationFunction activation) {
    return [activation](const Array& gate, const Array& x) { return tensor::multiply(activation(gate), x); };
}

} // namespace

Gemma4Attention::Gemma4Attention(const Gemma4TextConfiguration& c, int layer)
    : heads_(c.attentionHeads), keyValueHeads_(c.keyValueHeadsOf(layer)), headDim_(c.headDimOf(layer)),
      eps_(c.rmsNormEps),
      qProj_(std::make_shared<nn::Linear>(c.hiddenSize, heads_ * headDim_, false)),
      oProj_(std::make_shared<nn::Linear>(heads_ * headDim_, c.hiddenSize, false)),
      qNorm_(std::make_shared<nn::RMSNorm>(headDim_, c.rmsNormEps)) {
    const bool full = c.layerTypes[std::size_t(layer)] == Gemma4LayerKind::fullAttention;
    // Each layer kind has its own rotation settings, and the head width can differ by layer, so
    // the rotation is built per layer.
    rope_ = layerRope(full ? c.fullRope : c.slidingRope, headDim_);
    registerModule("q_proj", qProj_);
    registerModule("o_proj", oProj_);
    registerModule("q_norm", qNorm_);
    // Shared layers get no key or value projections, as they attend to those of an earlier layer.
    if (layer < c.firstSharedLayer()) {
        kProj_ = std::make_shared<nn::Linear>(c.hiddenSize, keyValueHeads_ * headDim_, false);
        kNorm_ = std::make_shared<nn::RMSNorm>(headDim_, c.rmsNormEps);
        registerModule("k_proj", kProj_);
        registerModule("k_norm", kNorm_);
        // A full-attention layer with equal keys and values leaves vProj_ null, which the call
        // reads as a sign to reuse the key projection.
        if (!(full && c.attentionKEqualsV)) {
            vProj_ = std::make_shared<nn::Linear>(c.hiddenSize, keyValueHeads_ * headDim_, false);
            registerModule("v_proj", vProj_);
        }
    }
}

Array Gemma4Attention::operator()(const Array& x, const AttentionMask& mask, KVCache* cache,
                                  std::optional<Gemma4SharedKeyValues>& shared, bool keep) const {
    const std::int64_t batch = x.dim(0), length = x.dim(1);
    // Read before any cache update moves it on. A shared layer takes the offset its source started
    // from, so its queries are rotated to the same positions as the source's new keys.
    const int offset = !ownsKeyValues() ? shared->offset : cache ? cache->offset() : 0;
    // Queries are normalized per head before the rotation; attention then runs with scale 1 in
    // place of the usual 1/√headDim.
    const Array queries = (*rope_)(toHeadMajor((*qNorm_)(heads((*qProj_)(x), heads_, headDim_))), offset);
    Array attended;
    if (!ownsKeyValues()) {
        attended = tensor::fast::scaledDotProductAttention(queries, shared->keys, shared->values, 1.0f, mask);
    } else {
        const Array projectedKeys = heads((*kProj_)(x), keyValueHeads_, headDim_);
        const Array keys = (*rope_)(toHeadMajor((*kNorm_)(projectedKeys)), offset);
        // Reused keys are taken before kNorm_ and the rotation, so the values carry neither the
        // learned key scale nor any position.
        const Array rawValues = vProj_ ? heads((*vProj_)(x), keyValueHeads_, headDim_) : projectedKeys;
        // Values are normalized without a learned weight, hence no module and no tensor to load
        // for it.
        const Array values = toHeadMajor(tensor::fast::rmsNorm(rawValues, std::nullopt, eps_));
        if (keep) {
            // The shared layers read everything this layer attends to, so the update is done here.
            auto [allKeys, allValues] = cache ? cache->update(keys, values) : std::pair{keys, values};
            attended = tensor::fast::scaledDotProductAttention(queries, allKeys, allValues, 1.0f, mask);
            // Stores the full keys and values including cached ones, but the offset from before
            // the update, which is where the new tokens begin.
            shared = Gemma4SharedKeyValues{std::move(allKeys), std::move(allValues), offset};
        } else {
            attended = attentionWithCacheUpdate(queries, keys, values, cache, 1.0f, mask);
        }
    }
    return (*oProj_)(tensor::reshape(toHeadMajor(attended), {batch, length, heads_ * headDim_}));
}

Gemma4Router::Gemma4Router(const Gemma4TextConfiguration& c)
    : topK_(c.topKExperts), eps_(c.rmsNormEps), rootSize_(1.0f / std::sqrt(static_cast<float>(c.hiddenSize))),
      proj_(std::make_shared<nn::Linear>(c.hiddenSize, c.expertCount, false)), scale_(tensor::ones({c.hiddenSize})),
      perExpertScale_(tensor::ones({c.expertCount})) {
    registerModule("proj", proj_);
    registerParameter("scale", scale_);
    registerParameter("per_expert_scale", perExpertScale_);
}

std::pair<Array, Array> Gemma4Router::operator()(const Array& x) const {
    // The router normalizes its input itself, without a weight, then scales by 1/√hiddenSize and
    // by the learned per-channel scale.
    const Array normed = tensor::multiply(tensor::fast::rmsNorm(x, std::nullopt, eps_), tensor::scalarLike(static_cast<double>(rootSize_), x));
    const Array logits = (*proj_)(tensor::multiply(normed, tensor::astype(scale_, x.dtype())));
    // The softmax runs in float32 so that small probabilities keep their precision in
    // half-precision models.
    const Array probabilities = tensor::softmax(tensor::astype(logits, tensor::Dtype::float32), -1, true);
    // Negation turns the largest probabilities into the smallest values, which argpartition moves
    // to the first topK_ places. Their order among themselves is not defined, so the weights are
    // gathered through the same indices.
    const Array chosen = tensor::astype(
        tensor::sliceAxis(tensor::argpartition(tensor::negative(probabilities), topK_ - 1, -1), -1, 0, topK_),
        tensor::Dtype::uint32);
    Array weights = tensor::takeAlongAxis(probabilities, chosen, -1);
    // Rescales the chosen probabilities to a sum of 1: 0.5 and 0.25 become 2/3 and 1/3. The
    // per-expert scale comes afterwards, so the final weights need not sum to 1.
    weights = tensor::divide(weights, tensor::sum(weights, -1, true));
    weights = tensor::multiply(weights, tensor::take(tensor::astype(perExpertScale_, tensor::Dtype::float32), chosen));
    return {chosen, tensor::astype(weights, x.dtype())};
}

Gemma4DecoderLayer::Gemma4DecoderLayer(const Gemma4TextConfiguration& c, int layer)
    : selfAttn_(std::make_shared<Gemma4Attention>(c, layer)),
      inputLayernorm_(std::make_shared<nn::RMSNorm>(c.hiddenSize, c.rmsNormEps)),
      postAttentionLayernorm_(std::make_shared<nn::RMSNorm>(c.hiddenSize, c.rmsNormEps)),
      preFeedforwardLayernorm_(std::make_shared<nn::RMSNorm>(c.hiddenSize, c.rmsNormEps)),
      postFeedforwardLayernorm_(std::make_shared<nn::RMSNorm>(c.hiddenSize, c.rmsNormEps)),
      activation_(nn::activation(c.hiddenActivation)), layerScalar_(tensor::ones({1})) {
    // The dense network exists in expert layers too, where its output is added to that of the
    // experts.
    mlp_ = std::make_shared<GatedFeedForward>(c.hiddenSize, c.feedForwardWidthOf(layer), activation_);
    registerModule("self_attn", selfAttn_);
    registerModule("mlp", mlp_);
    registerModule("input_layernorm", inputLayernorm_);
    registerModule("post_attention_layernorm", postAttentionLayernorm_);
    registerModule("pre_feedforward_layernorm", preFeedforwardLayernorm_);
    registerModule("post_feedforward_layernorm", postFeedforwardLayernorm_);
    registerParameter("layer_scalar", layerScalar_);
    if (c.mixtureOfExperts) {
        router_ = std::make_shared<Gemma4Router>(c);
        experts_ = std::make_shared<nn::SwitchGLU>(c.hiddenSize, c.moeIntermediateSize, c.expertCount,
                                                   gatedActivation(activation_));
        postFeedforwardLayernorm1_ = std::make_shared<nn::RMSNorm>(c.hiddenSize, c.rmsNormEps);
        preFeedforwardLayernorm2_ = std::make_shared<nn::RMSNorm>(c.hiddenSize, c.rmsNormEps);
        postFeedforwardLayernorm2_ = std::make_shared<nn::RMSNorm>(c.hiddenSize, c.rmsNormEps);
        registerModule("router", router_);
        registerModule("experts", experts_);
        registerModule("post_feedforward_layernorm_1", postFeedforwardLayernorm1_);
        registerModule("pre_feedforward_layernorm_2", preFeedforwardLayernorm2_);
        registerModule("post_feedforward_layernorm_2", postFeedforwardLayernorm2_);
    }
    // The stack tests the same setting before it builds per-layer inputs, so a layer with this
    // gate is handed one on every pass.
    if (c.hiddenSizePerLayerInput > 0) {
        perLayerInputGate_ = std::make_shared<nn::Linear>(c.hiddenSize, c.hiddenSizePerLayerInput, false);
        perLayerProjection_ = std::make_shared<nn::Linear>(c.hiddenSizePerLayerInput, c.hiddenSize, false);
        postPerLayerInputNorm_ = std::make_shared<nn::RMSNorm>(c.hiddenSize, c.rmsNormEps);
        registerModule("per_layer_input_gate", perLayerInputGate_);
        registerModule("per_layer_projection", perLayerProjection_);
        registerModule("post_per_layer_input_norm", postPerLayerInputNorm_);
    }
}

Array Gemma4DecoderLayer::feedForward(const Array& h) const {
    const Array dense = (*mlp_)((*preFeedforwardLayernorm_)(h));
    if (!experts_) {
        return (*postFeedforwardLayernorm_)(dense);
    }
    // The router reads the hidden states before any layer norm, while the experts read them
    // through a norm of their own.
    const auto [chosen, weights] = (*router_)(h);
    const Array expertInput = (*preFeedforwardLayernorm2_)(h);
    std::optional<Array> routed;
    // Tests the sequence axis alone, so a batch of several one-token sequences can take this path
    // too.
    if (h.ndim() >= 2 && h.dim(-2) == 1) {
        routed = routedOneToken(expertInput, chosen, weights);
    }
    if (!routed) {
        // [B, L, k, hiddenSize] weighted over the k chosen experts.
        routed = tensor::sum(tensor::multiply((*experts_)(expertInput, chosen), tensor::expandDims(weights, -1)), -2);
    }
    return (*postFeedforwardLayernorm_)(
        tensor::add((*postFeedforwardLayernorm1_)(dense), (*postFeedforwardLayernorm2_)(*routed)));
}

std::optional<Array> Gemma4DecoderLayer::routedOneToken(const Array& x, const Array& chosen,
                                                        const Array& weights) const {
    // Rows are the tokens over all leading axes. The max avoids a division by zero for a width of
    // 0.
    const std::int64_t width = x.dim(-1), rows = x.size() / std::max<std::int64_t>(width, 1), k = chosen.dim(-1);
    ChosenExperts experts;
    experts.hidden = gemma4Hidden(activation_);
    if (!experts.hidden || rows == 0 || chosen.size() != rows * k) {
        return std::nullopt;
    }
    experts.chosen = k;
    // The weights as the router stored them; the step sums the weighted outputs in float32.
    experts.weights = tensor::astype(weights, tensor::Dtype::float32).toVector<float>();
    std::vector<ExpertProducts> products;
    // Experts are listed row by row, k for each, in the same order as the weights: 2 rows with k =
    // 2 give 4 entries. An expert chosen by two rows is listed twice.
    for (const int expert : tensor::astype(chosen, tensor::Dtype::int32).toVector<int>()) {
        auto gate = expertRowProduct(*experts_->gateProj(), expert);
        auto up = expertRowProduct(*experts_->upProj(), expert);
        auto down = expertRowProduct(*experts_->downProj(), expert);
        // One projection without a row product rejects the whole step; nothing has been computed
        // yet, so the caller can simply use the gathered path.
        if (!gate || !up || !down) {
            return std::nullopt;
        }
        products.push_back({std::move(gate), std::move(*up), std::move(*down)});
    }
    // Pointers are taken once the vector is complete, because a push_back that reallocates would
    // leave earlier ones dangling. The vector outlives the step, which reads through them.
    for (const ExpertProducts& product : products) {
        experts.products.push_back(&product);
    }
    return chosenExpertsStep(x, experts);
}

Array Gemma4DecoderLayer::operator()(const Array& x, const AttentionMask& mask, KVCache* cache,
                                     std::optional<Gemma4SharedKeyValues>& shared, bool keep,
                                     const std::optional<Array>& perLayerInput) const {
    const Array h =
        tensor::add(x, (*postAttentionLayernorm_)((*selfAttn_)((*inputLayernorm_)(x), mask, cache, shared, keep)));
    Array out = tensor::add(h, feedForward(h));
    if (perLayerInputGate_) {
        // The dereference relies on the caller passing an input whenever the gate exists. The gate
        // sees the output after the feed-forward sum, not the layer's input.
        const Array gated = tensor::multiply(activation_((*perLayerInputGate_)(out)), *perLayerInput);
        out = tensor::add(out, (*postPerLayerInputNorm_)((*perLayerProjection_)(gated)));
    }
    // Scales the whole output, residual part included. The scalar starts as 1, which leaves the
    // output unchanged until a stored value is loaded.
    return tensor::multiply(out, tensor::astype(layerScalar_, out.dtype()));
}

} // namespace lm
