#include "Libraries/LM/Models/NemotronH.hpp"

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <cmath>

namespace lm {
namespace {

using tensor::Array;

// [B, L, heads · headDim] → [B, heads, L, headDim]
Array nemotronSplitHeads(const Array& x, int heads, int headDim) {
    return tensor::transpose(tensor::reshape(x, {x.dim(0), x.dim(1), heads, headDim}), {0, 2, 1, 3});
}

bool nemotronHoldsCache(char kind) { return kind == 'M' || kind == '*'; }

// "….mixer.experts.<e>.<projection>.<suffix>" → ("….mixer.", e, "<projection>.<suffix>")
std::optional<std::tuple<std::string, int, std::string>> nemotronExpertKey(const std::string& name) {
    static const std::string marker = ".mixer.experts.";
    const auto at = name.find(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::string rest = name.substr(at + marker.size());
    const auto dot = rest.find('.');
    if (dot == std::string::npos || dot == 0 || rest.find_first_not_of("0123456789") != dot) {
        return std::nullopt;
    }
    return std::tuple{name.substr(0, at + std::string(".mixer.").size()), std::stoi(rest.substr(0, dot)),
                      rest.substr(dot + 1)};
}

// Stacks every complete set of per-expert arrays into switch_mlp; incomplete sets stay as they are (and the
// update names them).
void nemotronStackExperts(Weights& weights, int experts) {
    std::map<std::pair<std::string, std::string>, std::map<int, std::string>> sets;
    for (const auto& [name, array] : weights) {
        if (const auto key = nemotronExpertKey(name)) {
            const auto& [mixer, expert, parameter] = *key;
            sets[{mixer, parameter}][expert] = name;
        }
    }
    for (const auto& [set, names] : sets) {
        const auto& [mixer, parameter] = set;
        const bool complete = static_cast<int>(names.size()) == experts && names.begin()->first == 0 &&
                              names.rbegin()->first == experts - 1;
        const bool up = parameter.starts_with("up_proj."), down = parameter.starts_with("down_proj.");
        if (!complete || (!up && !down)) {
            continue;
        }
        std::vector<Array> stacked;
        for (const auto& [expert, name] : names) {
            stacked.push_back(weights.at(name));
            weights.erase(name);
        }
        const std::string suffix = parameter.substr(parameter.find('.'));
        weights[mixer + "switch_mlp." + (up ? "fc1" : "fc2") + suffix] = tensor::stack(stacked, 0);
    }
}

} // namespace

NemotronHAttention::NemotronHAttention(const NemotronHConfiguration& c)
    : heads_(c.attentionHeads), keyValueHeads_(c.keyValueHeads), headDim_(c.headDim),
      scale_(1.0f / std::sqrt(static_cast<float>(c.headDim))),
      qProj_(std::make_shared<nn::Linear>(c.hiddenSize, c.attentionHeads * c.headDim, c.attentionBias)),
      kProj_(std::make_shared<nn::Linear>(c.hiddenSize, c.keyValueHeads * c.headDim, c.attentionBias)),
      vProj_(std::make_shared<nn::Linear>(c.hiddenSize, c.keyValueHeads * c.headDim, c.attentionBias)),
      oProj_(std::make_shared<nn::Linear>(c.attentionHeads * c.headDim, c.hiddenSize, c.attentionBias)) {
    registerModule("q_proj", qProj_);
    registerModule("k_proj", kProj_);
    registerModule("v_proj", vProj_);
    registerModule("o_proj", oProj_);
}

Array NemotronHAttention::operator()(const Array& x, const AttentionMask& mask, KVCache* cache) const {
    const std::int64_t batch = x.dim(0), length = x.dim(1);
    const Array queries = nemotronSplitHeads((*qProj_)(x), heads_, headDim_);
    const Array keys = nemotronSplitHeads((*kProj_)(x), keyValueHeads_, headDim_);
    const Array values = nemotronSplitHeads((*vProj_)(x), keyValueHeads_, headDim_);
    const Array attended = attentionWithCacheUpdate(queries, keys, values, cache, scale_, mask);
    return (*oProj_)(tensor::reshape(tensor::transpose(attended, {0, 2, 1, 3}), {batch, length, heads_ * headDim_}));
}

NemotronHBlock::NemotronHBlock(const NemotronHConfiguration& c, char kind)
    : kind_(kind), norm_(std::make_shared<nn::RMSNorm>(c.hiddenSize, c.normEpsilon)) {
    registerModule("norm", norm_);
    switch (kind) {
    case 'M':
        mamba_ = std::make_shared<NemotronHMamba2Mixer>(c);
        registerModule("mixer", mamba_);
        break;
    case '*':
        attention_ = std::make_shared<NemotronHAttention>(c);
        registerModule("mixer", attention_);
        break;
    case 'E':
        experts_ = std::make_shared<NemotronHMoE>(c);
        registerModule("mixer", experts_);
        break;
    default:
        mlp_ = std::make_shared<NemotronHMLP>(c.hiddenSize, c.intermediateSize, c.mlpBias);
        registerModule("mixer", mlp_);
        break;
    }
}

Array NemotronHBlock::operator()(const Array& x, const AttentionMask& mask, KVCache* cache) const {
    const Array h = (*norm_)(x);
    Array mixed;
    if (mamba_) {
        mixed = (*mamba_)(h, cache ? &dynamic_cast<MambaCache&>(*cache) : nullptr);
    } else if (attention_) {
        mixed = (*attention_)(h, mask, cache);
    } else if (experts_) {
        mixed = (*experts_)(h);
    } else {
        mixed = (*mlp_)(h);
    }
    return tensor::add(x, mixed);
}

NemotronHBackbone::NemotronHBackbone(const NemotronHConfiguration& c)
    : embeddings_(std::make_shared<nn::Embedding>(c.vocabularySize, c.hiddenSize)),
      normF_(std::make_shared<nn::RMSNorm>(c.hiddenSize, c.normEpsilon)) {
    for (char kind : c.layerPattern) {
        layers_.push_back(std::make_shared<NemotronHBlock>(c, kind));
    }
    registerModule("embeddings", embeddings_);
    registerModules("layers", layers_);
    registerModule("norm_f", normF_);
}

Array NemotronHBackbone::operator()(const Array& tokens, const KVCacheList& cache) const {
    Array h = (*embeddings_)(tokens);
    std::vector<KVCache*> layerCaches;
    KVCache* firstAttentionCache = nullptr;
    std::size_t next = 0;
    for (const auto& layer : layers_) {
        KVCache* layerCache = nullptr;
        if (nemotronHoldsCache(layer->kind()) && !cache.empty()) {
            if (next >= cache.size()) {
                throw std::invalid_argument("Nemotron-H: the cache list has " + std::to_string(cache.size()) +
                                            " entries, fewer than the model's Mamba2 and attention layers.");
            }
            layerCache = cache[next++].get();
            if (layer->kind() == '*' && !firstAttentionCache) {
                firstAttentionCache = layerCache;
            }
        }
        layerCaches.push_back(layerCache);
    }
    const int length = static_cast<int>(tokens.dim(-1));
    AttentionMask mask;
    if (length > 1) {
        mask = firstAttentionCache ? firstAttentionCache->makeMask(length, std::nullopt, false)
                                   : AttentionMask::causal();
    }
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        h = (*layers_[i])(h, mask, layerCaches[i]);
    }
    return (*normF_)(h);
}

NemotronHModel::NemotronHModel(const NemotronHConfiguration& configuration)
    : configuration_(configuration), backbone_(std::make_shared<NemotronHBackbone>(configuration)) {
    registerModule("backbone", backbone_);
    if (!configuration.tieWordEmbeddings) {
        lmHead_ = std::make_shared<nn::Linear>(configuration.hiddenSize, configuration.vocabularySize, false);
        registerModule("lm_head", lmHead_);
    }
}

LMOutput NemotronHModel::operator()(const LMInput::Text& input, const KVCacheList& cache) {
    if (std::optional<Array> logits = fusedTokenStep(input, cache, tensor::resolveStream({}).threadPool())) {
        return {*std::move(logits)};
    }
    return forward(input, cache);
}

LMOutput NemotronHModel::forward(const LMInput::Text& input, const KVCacheList& cache) {
    const Array hidden = (*backbone_)(input.batched().tokens, cache);
    return {lmHead_ ? (*lmHead_)(hidden) : backbone_->embeddings().asLinear(hidden)};
}

LMOutput NemotronHModel::lastPosition(const LMInput::Text& input, const KVCacheList& cache) {
    if (std::optional<Array> logits = fusedTokenStep(input, cache, tensor::resolveStream({}).threadPool())) {
        return {*std::move(logits)};
    }
    const Array hidden = lastRow((*backbone_)(input.batched().tokens, cache));
    return {lmHead_ ? (*lmHead_)(hidden) : backbone_->embeddings().asLinear(hidden)};
}

std::optional<Array> NemotronHModel::fusedTokenStep(const LMInput::Text& input, const KVCacheList& cache,
                                                    tensor::ThreadPool& pool) {
    const Array tokens = input.batched().tokens;
    if (tokens.size() != 1 || cache.empty()) {
        return std::nullopt;
    }
    const nn::Module& head = lmHead_ ? static_cast<const nn::Module&>(*lmHead_)
                                     : static_cast<const nn::Module&>(backbone_->embeddings());
    const NemotronHTokenStep::Model model{configuration_, backbone_->layers(), backbone_->normF(), head};
    return (*tokenStep_)(model, backbone_->embeddings()(tokens), cache, pool);
}

KVCacheList NemotronHModel::newCache(const GenerateParameters& parameters) const {
    KVCacheList caches;
    for (char kind : configuration_.layerPattern) {
        if (kind == 'M') {
            caches.push_back(std::make_shared<MambaCache>());
        } else if (kind == '*') {
            caches.push_back(attentionCaches(1, parameters).front());
        }
    }
    return caches;
}

Weights NemotronHModel::sanitize(Weights weights) const {
    std::erase_if(weights, [&](const auto& entry) {
        const std::string& name = entry.first;
        return name.starts_with("mtp.") || (configuration_.tieWordEmbeddings && name.starts_with("lm_head."));
    });
    for (auto& [name, array] : weights) {
        if (name.ends_with(".mixer.conv1d.weight") && array.ndim() == 3 && array.dim(-1) != 1) {
            array = tensor::swapAxes(array, 1, 2);
        }
    }
    if (configuration_.routedExperts > 0) {
        nemotronStackExperts(weights, configuration_.routedExperts);
    }
    return weights;
}

std::shared_ptr<LoadableModel> makeNemotronHModel(const nlohmann::json& configuration, const std::string& fileName) {
    return std::make_shared<NemotronHModel>(NemotronHConfiguration::fromJSON(configuration, fileName));
}

} // namespace lm
