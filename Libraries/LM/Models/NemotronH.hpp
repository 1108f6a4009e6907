#pragma once

// Nemotron-H ("model_type" "nemotron_h"): a hybrid stack of Mamba2, attention and expert layers.
//
//   backbone.embeddings → N × [h = x + mixer(norm(x))] → backbone.norm_f → lm_head (or embeddings, tied)
//
// The mixer of layer i is the kind its letter of the layer pattern names: 'M' Mamba2 (NemotronHMamba2.hpp),
// '*' grouped-query attention without rotary positions, 'E' routed experts and '-' a relu² MLP
// (NemotronHExperts.hpp). Only 'M' and '*' layers hold a cache: the cache list has one entry per such layer,
// in layer order (a MambaCache per Mamba2 layer, a key-value cache per attention layer).

#include "Libraries/LM/Loading/LoadableModel.hpp"
#include "Libraries/LM/Models/FusedTokenStep.hpp"
#include "Libraries/LM/Models/NemotronHConfiguration.hpp"
#include "Libraries/LM/Models/NemotronHExperts.hpp"
#include "Libraries/LM/Models/NemotronHMamba2.hpp"
#include "Libraries/NN/Embedding.hpp"
#include "Libraries/NN/Normalization.hpp"

#include <memory>
#include <vector>

namespace lm {

class NemotronHAttention : public nn::Module {
public:
    explicit NemotronHAttention(const NemotronHConfiguration& configuration);
    tensor::Array operator()(const tensor::Array& x, const AttentionMask& mask, KVCache* cache) const;

private:
    friend NemotronHTokenStep::Plan;
    int heads_, keyValueHeads_, headDim_;
    float scale_;
    std::shared_ptr<nn::Linear> qProj_, kProj_, vProj_, oProj_;
};

class NemotronHBlock : public nn::Module {
public:
    NemotronHBlock(const NemotronHConfiguration& configuration, char kind);
    tensor::Array operator()(const tensor::Array& x, const AttentionMask& mask, KVCache* cache) const;
    char kind() const { return kind_; }

private:
    friend NemotronHTokenStep::Plan;
    char kind_;
    std::shared_ptr<nn::RMSNorm> norm_;
    std::shared_ptr<NemotronHMamba2Mixer> mamba_;
    std::shared_ptr<NemotronHAttention> attention_;
    std::shared_ptr<NemotronHMoE> experts_;
    std::shared_ptr<NemotronHMLP> mlp_;
};

class NemotronHBackbone : public nn::Module {
public:
    explicit NemotronHBackbone(const NemotronHConfiguration& configuration);
    // tokens [B, L] → hidden states [B, L, hiddenSize]; `cache` empty or one entry per 'M' and '*' layer.
    tensor::Array operator()(const tensor::Array& tokens, const KVCacheList& cache) const;
    const nn::Embedding& embeddings() const { return *embeddings_; }
    const std::vector<std::shared_ptr<NemotronHBlock>>& layers() const { return layers_; }
    const std::shared_ptr<nn::RMSNorm>& normF() const { return normF_; }

private:
    std::shared_ptr<nn::Embedding> embeddings_;
    std::vector<std::shared_ptr<NemotronHBlock>> layers_;
    std::shared_ptr<nn::RMSNorm> normF_;
};

class NemotronHModel : public LoadableModel {
public:
    explicit NemotronHModel(const NemotronHConfiguration& configuration);

    // One token of one sequence takes the fused step (NemotronHTokenStep) where the model allows it.
    LMOutput operator()(const LMInput::Text& input, const KVCacheList& cache) override;
    LMOutput lastPosition(const LMInput::Text& input, const KVCacheList& cache) override;
    // Layer by layer, whatever the input.
    LMOutput forward(const LMInput::Text& input, const KVCacheList& cache);
    // The fused step alone, on `pool`: the logits of the input's one token, or nothing (and the cache untouched)
    // where the step does not take the call.
    std::optional<tensor::Array> fusedTokenStep(const LMInput::Text& input, const KVCacheList& cache,
                                                tensor::ThreadPool& pool);
    KVCacheList newCache(const GenerateParameters& parameters) const override;
    // Stacks per-expert projections ("mixer.experts.e.up_proj" / "down_proj") into switch_mlp.fc1 / fc2, turns
    // a convolution weight stored [channels, 1, kernel] into [channels, kernel, 1], and drops the multi-token
    // prediction layers ("mtp.") and a stored head when the head is tied.
    Weights sanitize(Weights weights) const override;

    const NemotronHConfiguration& configuration() const { return configuration_; }

private:
    NemotronHConfiguration configuration_;
    std::shared_ptr<NemotronHBackbone> backbone_;
    std::shared_ptr<nn::Linear> lmHead_;
    std::unique_ptr<NemotronHTokenStep> tokenStep_ = std::make_unique<NemotronHTokenStep>();
};

// Throws ModelLoadingError naming `fileName` and the key for a configuration the family cannot build.
std::shared_ptr<LoadableModel> makeNemotronHModel(const nlohmann::json& configuration, const std::string& fileName);

} // namespace lm
