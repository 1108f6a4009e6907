#pragma once

// The per-layer embedding branch some decoder layers carry. The n-gram embedding of the current tokens is
// projected to one key per residual stream and one value; each stream's gate is the sigmoid of a signed square
// root of the attention score between its key and the stream's normalised hidden state; the gated values pass
// a normalisation and a causal, dilated, depthwise convolution whose last inputs live in slot 2 of the
// layer's array cache. Returns the gated values plus the activated convolution, which the layer adds to its
// streams.
//
// hiddenStates [B, L, S·H] (S residual streams side by side), ids [B, L], optional mask [B, L] (true where a
// token is) → [B, L, S·H]. Shape agreement is a precondition. A verification sink records slot 2 (the
// convolution inputs behind every position) and, through the n-gram embedding, slot 3.

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/NN/Convolution.hpp"
#include "Libraries/NN/Linear.hpp"
#include "Libraries/NN/Module.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpTextConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpNGramEmbedding.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpRMSNorm.hpp"

#include <memory>
#include <optional>

namespace ploven {

class Qwen4ExpPLELayer : public nn::Module {
public:
    // Slot of the layer's array cache holding the last convolution inputs.
    static constexpr int convolutionSlot = 2;

    Qwen4ExpPLELayer(const Qwen4ExpTextConfiguration& configuration, std::int64_t layerIndex,
                     std::int64_t pleLayerIndex, std::uint64_t seed,
                     const std::optional<Qwen4ExpQuantizationSpec>& quantization,
                     std::shared_ptr<Qwen4ExpLazyNGramStorage> lazyStorage);

    tensor::Array operator()(const tensor::Array& hiddenStates, const tensor::Array& inputIDs,
                             lm::ArraysCache* cache = nullptr, const std::optional<tensor::Array>& mask = std::nullopt,
                             const Qwen4ExpVerificationSink* verificationSink = nullptr) const;

    std::int64_t hiddenSize() const { return hiddenSize_; }
    std::int64_t streamCount() const { return streamCount_; }
    std::int64_t dilation() const { return dilation_; }
    // (kernel − 1) · dilation past convolution inputs kept per sequence.
    std::int64_t shortConvStateLength() const { return shortConvStateLength_; }

    const std::shared_ptr<Qwen4ExpNGramEmbedding>& pleEmbedding() const { return pleEmbedding_; }
    std::optional<Qwen4ExpNGramCacheStats> ngramCacheStats() const { return pleEmbedding_->cacheStats(); }
    std::optional<Qwen4ExpPLELookupStats> ngramLookupStats() const { return pleEmbedding_->ngramLookupStats(); }
    void resetNgramLookupStats() { pleEmbedding_->resetNgramLookupStats(); }

private:
    std::int64_t hiddenSize_ = 0;
    std::int64_t streamCount_ = 0;
    std::int64_t dilation_ = 0;
    std::int64_t shortConvStateLength_ = 0;
    std::shared_ptr<Qwen4ExpNGramEmbedding> pleEmbedding_;
    std::shared_ptr<nn::Linear> keyProj_;
    std::shared_ptr<nn::Linear> valueProj_;
    std::shared_ptr<Qwen4ExpRMSNorm> normKey_;
    std::shared_ptr<Qwen4ExpRMSNorm> normQuery_;
    std::shared_ptr<Qwen4ExpRMSNorm> normConv_;
    std::shared_ptr<nn::Conv1d> conv1d_;
};

} // namespace ploven
