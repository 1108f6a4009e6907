#include "Libraries/LM/Models/DecoderBlocks.hpp"

#include "Libraries/NN/Activations.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <array>
#include <cmath>

namespace lm {
namespace {

// [B, L, heads · headDim] → [B, heads, L, headDim]
Array splitHeads(const Array& x, int heads, int headDim) {
    return tensor::transpose(tensor::reshape(x, {x.dim(0), x.dim(1), heads, headDim}), {0, 2, 1, 3});
}

} // namespace

GatedFeedForward::GatedFeedForward(int dimensions, int hiddenDimensions, nn::ActivationFunction gateActivation)
    : gateProj_(std::make_shared<nn::Linear>(dimensions, hiddenDimensions, false)),
      upProj_(std::make_shared<nn::Linear>(dimensions, hiddenDimensions, false)),
      downProj_(std::make_shared<nn::Linear>(hiddenDimensions, dimensions, false)), gateActivation_(gateActivation) {
    registerModule("gate_proj", gateProj_);
    registerModule("up_proj", upProj_);
    registerModule("down_proj", downProj_);
}

Array GatedFeedForward::operator()(const Array& x) const {
    const std::vector<Array> gateAndUp = nn::productsOfOneInput(x, std::array{gateProj_, upProj_});
    if (gateActivation_) {
        return (*downProj_)(tensor::multiply(gateActivation_(gateAndUp[0]), gateAndUp[1]));
    }
    return (*downProj_)(nn::swiglu(gateAndUp[0], gateAndUp[1]));
}

DecoderAttention::DecoderAttention(const DecoderConfiguration& c)
    : heads_(c.attentionHeads), keyValueHeads_(c.keyValueHeads), headDim_(c.headDim),
      scale_(1.0f / std::sqrt(static_cast<float>(c.headDim))),
      qProj_(std::make_shared<nn::Linear>(c.hiddenSize, c.attentionHeads * c.headDim, c.attentionBias)),
      kProj_(std::make_shared<nn::Linear>(c.hiddenSize, c.keyValueHeads * c.headDim, c.attentionBias)),
      vProj_(std::make_shared<nn::Linear>(c.hiddenSize, c.keyValueHeads * c.headDim, c.attentionBias)),
      oProj_(std::make_shared<nn::Linear>(c.attentionHeads * c.headDim, c.hiddenSize, false)),
      rope_(nn::initializeRope(c.headDim, c.ropeTheta, false, c.ropeScaling, c.maxPositionEmbeddings)) {
    registerModule("q_proj", qProj_);
    registerModule("k_proj", kProj_);
    registerModule("v_proj", vProj_);
    registerModule("o_proj", oProj_);
    if (c.queryKeyNorm) {
        qNorm_ = std::make_shared<nn::RMSNorm>(c.headDim, c.rmsNormEps);
        kNorm_ = std::make_shared<nn::RMSNorm>(c.headDim, c.rmsNormEps);
        registerModule("q_norm", qNorm_);
        registerModule("k_norm", kNorm_);
    }
}

Array DecoderAttention::operator()(const Array& x, const tensor::fast::AttentionMask& mask, KVCache* cache) const {
    const std::int64_t batch = x.dim(0), length = x.dim(1);
    const std::vector<Array> projected = nn::productsOfOneInput(x, std::array{qProj_, kProj_, vProj_});
    Array queries = tensor::reshape(projected[0], {batch, length, heads_, headDim_});
    Array keys = tensor::reshape(projected[1], {batch, length, keyValueHeads_, headDim_});
    if (qNorm_) {
        queries = (*qNorm_)(queries);
        keys = (*kNorm_)(keys);
    }
    queries = tensor::transpose(queries, {0, 2, 1, 3});
    keys = tensor::transpose(keys, {0, 2, 1, 3});
    const Array values = splitHeads(projected[2], keyValueHeads_, headDim_);
    const int offset = cache ? cache->offset() : 0;
    queries = (*rope_)(queries, offset);
    keys = (*rope_)(keys, offset);
    const Array attended = attentionWithCacheUpdate(queries, keys, values, cache, scale_, mask);
    return (*oProj_)(tensor::reshape(tensor::transpose(attended, {0, 2, 1, 3}), {batch, length, heads_ * headDim_}));
}

DecoderLayer::DecoderLayer(const DecoderConfiguration& c)
    : selfAttn_(std::make_shared<DecoderAttention>(c)),
      mlp_(std::make_shared<GatedFeedForward>(c.hiddenSize, c.intermediateSize)),
      inputLayernorm_(std::make_shared<nn::RMSNorm>(c.hiddenSize, c.rmsNormEps)),
      postAttentionLayernorm_(std::make_shared<nn::RMSNorm>(c.hiddenSize, c.rmsNormEps)) {
    registerModule("self_attn", selfAttn_);
    registerModule("mlp", mlp_);
    registerModule("input_layernorm", inputLayernorm_);
    registerModule("post_attention_layernorm", postAttentionLayernorm_);
}

Array DecoderLayer::operator()(const Array& x, const tensor::fast::AttentionMask& mask, KVCache* cache) const {
    const Array h = tensor::add(x, (*selfAttn_)((*inputLayernorm_)(x), mask, cache));
    return tensor::add(h, (*mlp_)((*postAttentionLayernorm_)(h)));
}

DecoderStack::DecoderStack(const DecoderConfiguration& c)
    : embedTokens_(std::make_shared<nn::Embedding>(c.vocabularySize, c.hiddenSize)),
      norm_(std::make_shared<nn::RMSNorm>(c.hiddenSize, c.rmsNormEps)) {
    for (int i = 0; i < c.layerCount; ++i) {
        layers_.push_back(std::make_shared<DecoderLayer>(c));
    }
    registerModule("embed_tokens", embedTokens_);
    registerModules("layers", layers_);
    registerModule("norm", norm_);
}

Array DecoderStack::operator()(const Array& tokens, const KVCacheList& cache) const {
    Array h = (*embedTokens_)(tokens);
    const int length = static_cast<int>(tokens.dim(-1));
    tensor::fast::AttentionMask mask;
    if (length > 1) {
        mask = cache.empty() ? tensor::fast::AttentionMask::causal() : cache.front()->makeMask(length, std::nullopt, false);
    }
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        h = (*layers_[i])(h, mask, cache.empty() ? nullptr : cache[i].get());
    }
    return (*norm_)(h);
}

DecoderModel::DecoderModel(const DecoderConfiguration& configuration)
    : configuration_(configuration), model_(std::make_shared<DecoderStack>(configuration)) {
    registerModule("model", model_);
    if (!configuration.tieWordEmbeddings) {
        lmHead_ = std::make_shared<nn::Linear>(configuration.hiddenSize, configuration.vocabularySize, false);
        registerModule("lm_head", lmHead_);
    }
}

LMOutput DecoderModel::operator()(const LMInput::Text& input, const KVCacheList& cache) {
    const Array tokens = input.batched().tokens;
    if (tokens.size() == 1 && !cache.empty()) {
        if (std::optional<Array> logits = (*tokenStep_)(*this, tokens, cache, tensor::resolveStream({}).threadPool())) {
            return {*std::move(logits)};
        }
    }
    return layerByLayer(input, cache);
}

LMOutput DecoderModel::lastPosition(const LMInput::Text& input, const KVCacheList& cache) {
    const Array tokens = input.batched().tokens;
    if (tokens.dim(-1) == 1) {
        return (*this)(input, cache);
    }
    const Array hidden = lastRow((*model_)(tokens, cache));
    return {lmHead_ ? (*lmHead_)(hidden) : model_->embedTokens().asLinear(hidden)};
}

LMOutput DecoderModel::layerByLayer(const LMInput::Text& input, const KVCacheList& cache) const {
    const Array hidden = (*model_)(input.batched().tokens, cache);
    return {lmHead_ ? (*lmHead_)(hidden) : model_->embedTokens().asLinear(hidden)};
}

KVCacheList DecoderModel::newCache(const GenerateParameters& parameters) const {
    return attentionCaches(configuration_.layerCount, parameters);
}

Weights DecoderModel::sanitize(Weights weights) const {
    std::erase_if(weights, [&](const auto& entry) {
        const std::string& name = entry.first;
        return name.find("self_attn.rotary_emb.inv_freq") != std::string::npos ||
               (configuration_.tieWordEmbeddings && name.starts_with("lm_head."));
    });
    return weights;
}

} // namespace lm
