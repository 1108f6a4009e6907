#pragma once

// One layer of the hybrid model's decoder stack. The residual is S = hc_count streams side by side, [B, T, S·H];
// a layer adds, in order, its optional per-layer embedding to every stream, a token mixer (the gated delta
// network in linear-attention layers, QSA attention in full-attention layers) read and written back through
// its first hyper-connection mixer, and the sparse mixture of experts through its second. The layer itself has
// no norm and holds no per-request state: that lives in the cache passed to each call.
//
// Caches: a full-attention layer takes a Qwen4ExpQSAKVCache; a linear-attention layer an lm::ArraysCache of 2
// slots (the gated delta network's window and state), or 4 when it carries a per-layer embedding (slots 2 and 3
// are the embedding's convolution state and n-gram token history). Another kind stops the process.
//
// Thread safety: one call at a time for a layer, as the runtime serialises a model's calls; the one-region steps
// keep their buffers in the layer and its blocks from token to token.

#include "Libraries/LM/KVCache.hpp"
#include "Libraries/LM/Models/TokenStepParts.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpFusionLevel.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGatedDeltaNet.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGatedResidual.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpLayerBenchAblation.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpLazyNGramStorage.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPLELayer.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAAttention.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpSparseMoE.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpTextConfiguration.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpVerificationCapture.hpp"

#include <atomic>
#include <memory>
#include <optional>

namespace ploven {

class Qwen4ExpDecoderLayer : public nn::Module {
public:
    struct Options {
        // The layer's place among the per-layer embedding blocks, when it carries one.
        std::optional<std::int64_t> pleLayerIndex;
        float rmsNormEps = 1e-6f;
        std::optional<Qwen4ExpQuantizationSpec> quantization;
        std::optional<Qwen4ExpQuantizationSpec> expertsQuantization;
        std::shared_ptr<Qwen4ExpLazyNGramStorage> lazyNGramStorage;
        Qwen4ExpFusionLevel fusionLevel = Qwen4ExpFusionLevel::none;
        Qwen4ExpLayerBenchAblation ablation = Qwen4ExpLayerBenchAblation::none;
        std::shared_ptr<Qwen4ExpMoEStageProfiler> moeStageProfiler;
        std::optional<std::int64_t> routedExpertCount;
        bool standardQwen4 = true;
    };

    // layerIndex must index layer_types (precondition).
    Qwen4ExpDecoderLayer(const Qwen4ExpTextConfiguration& configuration, std::int64_t layerIndex,
                         const Options& options);

    Qwen4ExpDecoderLayer(const Qwen4ExpDecoderLayer&) = delete;
    Qwen4ExpDecoderLayer& operator=(const Qwen4ExpDecoderLayer&) = delete;
    ~Qwen4ExpDecoderLayer() override;

    // streams [B, T, S·H], token ids [B, T] → streams [B, T, S·H]. A decode step's rows (one token each, up to
    // eight, without a mask or a sink) of a linear-attention layer without a per-layer embedding run the whole layer
    // in one region of the pool where every block takes its one-token step: the stream mixers, the gated delta
    // network's projections and recurrence, the router (its choice made by one thread) and the experts, with the
    // injections, each block's phases after the other's (tokenStep); other layers' decode rows run the second mixer,
    // the router, the experts and the injection so (channelStep). Either gives layerByLayer's bits.
    tensor::Array operator()(const tensor::Array& x, const tensor::Array& inputIDs,
                             const std::optional<tensor::Array>& mask, lm::KVCache* cache,
                             const std::optional<tensor::Array>& positionIDs,
                             const Qwen4ExpVerificationSink* verificationSink = nullptr);
    // The one-region step of a decode step's rows that operator() takes first; nothing, and the cache unchanged,
    // where the layer or the rows do not take it or a value is not finite.
    std::optional<tensor::Array> tokenStep(const tensor::Array& x, lm::KVCache* cache);
    // The second mixer, the mixture of experts and the injection of a decode step's rows (the streams after the
    // token mixer) in one region; nothing where they do not take it or a value is not finite.
    std::optional<tensor::Array> channelStep(const tensor::Array& streams);
    // The same through each block in turn, each in regions of its own.
    tensor::Array layerByLayer(const tensor::Array& x, const tensor::Array& inputIDs,
                               const std::optional<tensor::Array>& mask, lm::KVCache* cache,
                               const std::optional<tensor::Array>& positionIDs,
                               const Qwen4ExpVerificationSink* verificationSink = nullptr);

    void setParityCapture(bool on);
    // Throws Qwen4ExpRoutedExpertCountError for a count outside 1 … numExperts, changing nothing.
    void setRoutedExpertCount(std::int64_t count);
    // Every child but the per-layer embedding.
    void setAblation(Qwen4ExpLayerBenchAblation ablation);
    // The post-load speed-ups of `level`; applied once, after the weights are in.
    void prepareFusion(Qwen4ExpFusionLevel level);

    // The per-layer embedding's n-gram table statistics; nothing without that branch.
    std::optional<Qwen4ExpNGramCacheStats> ngramCacheStats() const;
    std::optional<Qwen4ExpPLELookupStats> ngramLookupStats() const;
    void resetNgramLookupStats();

    std::int64_t layerIndex() const { return layerIndex_; }
    bool isLinear() const { return isLinear_; }
    bool captureParity() const { return captureParity_; }
    const std::shared_ptr<Qwen4ExpQSAAttention>& selfAttn() const { return selfAttn_; }
    const std::shared_ptr<Qwen4ExpGatedDeltaNet>& linearAttn() const { return linearAttn_; }
    const std::shared_ptr<Qwen4ExpSparseMoE>& mlp() const { return mlp_; }
    const std::shared_ptr<Qwen4ExpGatedResidual>& attnHyperConnection() const { return attnHyperConnection_; }
    const std::shared_ptr<Qwen4ExpGatedResidual>& mlpHyperConnection() const { return mlpHyperConnection_; }
    const std::shared_ptr<Qwen4ExpPLELayer>& ple() const { return ple_; }

private:
    // What the one-region step works in, kept from token to token.
    struct TokenStep;

    // The token mixer's half of the layer and the mixture's half, each block in its own regions.
    tensor::Array tokenMixing(const tensor::Array& x, const tensor::Array& inputIDs,
                              const std::optional<tensor::Array>& mask, lm::KVCache* cache,
                              const std::optional<tensor::Array>& positionIDs,
                              const Qwen4ExpVerificationSink* verificationSink);
    tensor::Array channelMixing(const tensor::Array& streams);
    // The mixture's half in phases of a region: begun on the calling thread for `rows` rows of `type` (false where
    // it does not take them), then `streams` (which the phases before may write) into `out`.
    bool channelBegin(tensor::Dtype type, std::int64_t rows);
    void channelPhases(lm::token_step::StepThread& t, std::int64_t rows, tensor::Dtype type, const std::byte* streams,
                       std::byte* out, std::atomic<bool>& failed);

    std::int64_t layerIndex_;
    bool isLinear_;
    bool captureParity_ = false;
    std::shared_ptr<Qwen4ExpQSAAttention> selfAttn_;
    std::shared_ptr<Qwen4ExpGatedDeltaNet> linearAttn_;
    std::shared_ptr<Qwen4ExpSparseMoE> mlp_;
    std::shared_ptr<Qwen4ExpGatedResidual> attnHyperConnection_;
    std::shared_ptr<Qwen4ExpGatedResidual> mlpHyperConnection_;
    std::shared_ptr<Qwen4ExpPLELayer> ple_;
    std::unique_ptr<TokenStep> tokenStep_;
};

// hyperInput + weights_s × branch on every stream s: branch [B, T, H], hyperInput [B, T, S·H], weights [B, T, S].
tensor::Array qwen4ExpInject(const tensor::Array& branch, const tensor::Array& hyperInput, const tensor::Array& weights);

}  // namespace ploven
