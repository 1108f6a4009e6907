#pragma once

// The Gemma 4 language model ("model_type" "gemma4" with its "text_config", and "gemma4_text"), dense and
// mixture-of-experts:
//
//   tokens → embed_tokens · √hiddenSize → N × layer → norm → head tied to embed_tokens → soft cap → logits
//   layer: h = x + post_attention_layernorm(attention(input_layernorm(x)))
//          out = h + post_feedforward_layernorm(mlp(pre_feedforward_layernorm(h)))          (dense)
//          out = h + post_feedforward_layernorm(post_feedforward_layernorm_1(mlp(pre_feedforward_layernorm(h)))
//                    + post_feedforward_layernorm_2(experts(pre_feedforward_layernorm_2(h), router(h))))  (experts)
//          with per-layer inputs: out += post_per_layer_input_norm(per_layer_projection(
//                                          gelu(per_layer_input_gate(out)) · perLayerInput[layer]))
//          out · layer_scalar
//
// Sliding-window layers attend to the last slidingWindow tokens through a rotating cache of that size; the last
// kvSharedLayerCount layers attend to the keys and values of the last earlier layer of their kind and keep no cache.
// Shapes: tokens [B, L]; hidden states [B, L, hiddenSize]; per-layer inputs [B, L, layerCount,
// hiddenSizePerLayerInput]. Weights are read from the checkpoint's names after sanitize (module paths "model.…").

#include "Libraries/LM/Loading/LoadableModel.hpp"
#include "Libraries/LM/Models/FusedTokenStep.hpp"
#include "Libraries/LM/Models/Gemma4TextConfiguration.hpp"
#include "Libraries/NN/Linear.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lm {

class Gemma4TextStack;

class Gemma4TextModel : public LoadableModel {
public:
    explicit Gemma4TextModel(const Gemma4TextConfiguration& configuration);

    // One token of one sequence takes the fused step (Gemma4TokenStep) where the model allows it.
    LMOutput operator()(const LMInput::Text& input, const KVCacheList& cache) override;
    LMOutput lastPosition(const LMInput::Text& input, const KVCacheList& cache) override;

    // The forward pass layer by layer, every operation of every layer in turn. Of a multimodal input:
    // `inputEmbeddings` [B, L, hiddenSize] replace the token lookup (soft tokens merged into embedTokens' output);
    // `perLayerInputs` (models with per-layer embeddings) replace perLayerTokenInputs(tokens) as the token part of
    // each layer's input. The tokens still give the length.
    // `attentionBlocks`, empty or one per token: tokens of the same positive block see each other both ways (within
    // the sliding window on sliding-window layers), every other pair is causal. A block lies wholly in one call:
    // keys of earlier calls are causal to it. `lastPositionOnly`: the logits of the last position alone, as
    // lastPosition gives them.
    LMOutput forward(const LMInput::Text& input, const KVCacheList& cache, const std::optional<Array>& inputEmbeddings,
                     const std::optional<Array>& perLayerInputs = std::nullopt,
                     const std::vector<int>& attentionBlocks = {}, bool lastPositionOnly = false);

    // tokens [B, L] → the scaled input embeddings [B, L, hiddenSize] (embed_tokens · √hiddenSize).
    Array embedTokens(const Array& tokens) const;
    // tokens [B, L] → the token part of the per-layer inputs [B, L, layerCount, hiddenSizePerLayerInput]
    // (embed_tokens_per_layer · √hiddenSizePerLayerInput; ids at or past vocabularySizePerLayerInput get zeros).
    // Only for models with per-layer embeddings.
    Array perLayerTokenInputs(const Array& tokens) const;

    // Sliding-window layers: a RotatingKVCache of slidingWindow tokens; full-attention layers as
    // attentionCaches makes them. One cache per layer that keeps keys and values (the shared layers have none):
    // firstSharedLayer() caches in layer order.
    KVCacheList newCache(const GenerateParameters& parameters) const override;

    // Keeps the language model's tensors under this model's names ("model.language_model.…",
    // "language_model.model.…" → "model.…"), drops the vision and audio towers' and the tied head, and lays
    // stored expert tensors out as the expert layers read them.
    Weights sanitize(Weights weights) const override;
    std::optional<std::string> sanitizedName(const std::string& stored) const override;

    const Gemma4TextConfiguration& configuration() const { return configuration_; }

    // The fused step alone, on `pool`: the logits of the input's one token, or nothing (and the cache untouched)
    // where the step does not take the call.
    std::optional<Array> fusedTokenStep(const LMInput::Text& input, const KVCacheList& cache,
                                        tensor::ThreadPool& pool);

private:
    Gemma4TextConfiguration configuration_;
    std::shared_ptr<Gemma4TextStack> model_;
    std::shared_ptr<nn::Linear> lmHead_;
    std::unique_ptr<Gemma4TokenStep> tokenStep_ = std::make_unique<Gemma4TokenStep>();
};

// The registry's creator for "gemma4" and "gemma4_text". Throws ModelLoadingError naming `fileName` and the key
// for a configuration the family cannot build.
std::shared_ptr<LoadableModel> makeGemma4TextModel(const nlohmann::json& configuration, const std::string& fileName);

} // namespace lm
