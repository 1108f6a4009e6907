/*
 * Runs the Gemma 4 text model from token ids to logits and adapts checkpoint tensors to its module
 * names. A stack embeds the tokens, builds one attention mask per layer kind, runs the decoder
 * layers in order and normalizes the result; the model around it projects that to the vocabulary
 * and applies the optional soft cap. Single-token calls are first offered to a fused step and fall
 * back to the layer-by-layer pass when it declines. Caches cover just the layers before the first
 * shared one, so cache index equals layer index there.
 */
#include "Libraries/LM/Models/Gemma4Text.hpp"

#include "Libraries/LM/Models/Gemma4TextBlocks.hpp"
#include "Libraries/LM/RotatingKVCache.hpp"
#include "Libraries/NN/Embedding.hpp"
#include "Libraries/Tensor/Stream.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace lm {

// embed_tokens, the per-layer embedding parts, the layers and the final norm.
class Gemma4TextStack : public nn::Module {
public:
    explicit Gemma4TextStack(const Gemma4TextConfiguration& c)
        : c_(c), embedTokens_(std::make_shared<nn::Embedding>(c.vocabularySize, c.hiddenSize)),
          norm_(std::make_shared<nn::RMSNorm>(c.hiddenSize, c.rmsNormEps)) {
        for (int i = 0; i < c.layerCount; ++i) {
            layers_.push_back(std::make_shared<Gemma4DecoderLayer>(c, i));
        }
        // The registered names make up the weight paths, so they must agree with the names that
        // sanitize produces.
        registerModule("embed_tokens", embedTokens_);
        registerModules("layers", layers_);
        registerModule("norm", norm_);
        if (c.hiddenSizePerLayerInput > 0) {
            // One embedding row holds the inputs of every layer side by side: 30 layers of width
            // 256 need rows of 7680 values, cut apart later by a reshape.
            const int width = c.layerCount * c.hiddenSizePerLayerInput;
            embedTokensPerLayer_ = std::make_shared<nn::Embedding>(c.vocabularySizePerLayerInput, width);
            perLayerModelProjection_ = std::make_shared<nn::Linear>(c.hiddenSize, width, false);
            perLayerProjectionNorm_ = std::make_shared<nn::RMSNorm>(c.hiddenSizePerLayerInput, c.rmsNormEps);
            registerModule("embed_tokens_per_layer", embedTokensPerLayer_);
            registerModule("per_layer_model_projection", perLayerModelProjection_);
            registerModule("per_layer_projection_norm", perLayerProjectionNorm_);
        }
    }

    Array embed(const Array& tokens) const {
        const Array e = (*embedTokens_)(tokens);
        // The scalar takes the dtype of the embeddings through scalarLike, so the scaling does not
        // widen half-precision activations.
        return tensor::multiply(e, tensor::scalarLike(std::sqrt(static_cast<double>(c_.hiddenSize)), e));
    }

    Array perLayerTokenInputs(const Array& tokens) const {
        // Ids outside the smaller per-layer vocabulary are looked up as id 0 to keep the lookup in
        // range, and their rows are then multiplied by zero. With a vocabulary of 100, tokens {5,
        // 120} look up {5, 0} and the second row ends as zeros.
        const Array known = tensor::less(tokens, Array(c_.vocabularySizePerLayerInput));
        const Array ids = tensor::where(known, tokens, tensor::scalarLike(std::int64_t{0}, tokens));
        Array e = (*embedTokensPerLayer_)(ids);
        e = tensor::multiply(e, tensor::scalarLike(std::sqrt(static_cast<double>(c_.hiddenSizePerLayerInput)), e));
        // The mask [B, L] gains a last axis so that one flag covers the whole embedding row of its
        // token.
        e = tensor::multiply(e, tensor::astype(tensor::expandDims(known, -1), e.dtype()));
        return tensor::reshape(e, {tokens.dim(0), tokens.dim(1), c_.layerCount, c_.hiddenSizePerLayerInput});
    }

    // The per-layer inputs [B, L, layers, width]: the normed projection of the input embeddings plus the
    // token part, over √2.
    Array perLayerInputs(const Array& embeddings, const Array& tokenPart) const {
        Array projected = (*perLayerModelProjection_)(embeddings);
        projected = tensor::multiply(projected,
                                     tensor::scalarLike(1.0 / std::sqrt(static_cast<double>(c_.hiddenSize)), projected));
        // The reshape has to come before the norm: the norm is built for hiddenSizePerLayerInput
        // channels, so each layer's slice is normalized on its own.
        projected = tensor::reshape(projected, {embeddings.dim(0), embeddings.dim(1), c_.layerCount,
                                                c_.hiddenSizePerLayerInput});
        const Array sum = tensor::add((*perLayerProjectionNorm_)(projected), tensor::astype(tokenPart, projected.dtype()));
        // Dividing by √2 keeps the scale of the sum near that of its two parts, as for two
        // independent terms of equal variance.
        return tensor::multiply(sum, tensor::scalarLike(1.0 / std::sqrt(2.0), sum));
    }

    Array operator()(const Array& tokens, const KVCacheList& cache, const std::optional<Array>& inputEmbeddings,
                     const std::optional<Array>& perLayerTokenPart, const std::vector<int>& blocks) const {
        // Embeddings passed in are used as they are, without the √hiddenSize factor, so they must
        // already be scaled as embed scales them.
        Array h = inputEmbeddings ? *inputEmbeddings : embed(tokens);
        std::optional<Array> perLayer;
        if (embedTokensPerLayer_) {
            perLayer = perLayerInputs(h, perLayerTokenPart ? *perLayerTokenPart : perLayerTokenInputs(tokens));
        }
        const int length = static_cast<int>(tokens.dim(-1));
        // Both masks are built before the loop because the layers advance the caches that the
        // masks are derived from. They are indexed below by the numeric value of the layer kind,
        // so their order here must follow the enum.
        const std::array<AttentionMask, 2> masks = {mask(Gemma4LayerKind::slidingAttention, length, cache, blocks),
                                                    mask(Gemma4LayerKind::fullAttention, length, cache, blocks)};
        // The last own keys and values of each kind, for the shared layers.
        std::array<std::optional<Gemma4SharedKeyValues>, 2> shared;
        for (int i = 0; i < c_.layerCount; ++i) {
            const auto kind = static_cast<std::size_t>(c_.layerTypes[std::size_t(i)]);
            // A layer that computes its own keys and values is its own source; a shared layer
            // names an earlier one.
            const int source = c_.keyValueSourceLayer(i);
            // Just the layers that a later one reads from hand on their keys and values; the
            // others leave the shared slot alone.
            const bool keep = source == i && isSharedSource(i);
            // Shared layers get no cache: the list ends at the first shared layer, so indexing it
            // with their number would run past the end.
            KVCache* layerCache = source == i && !cache.empty() ? cache[std::size_t(i)].get() : nullptr;
            std::optional<Array> layerInput;
            if (perLayer) {
                // Slicing [B, L, layers, width] at layer i leaves an axis of size 1, which the
                // squeeze removes to give [B, L, width].
                layerInput = tensor::squeeze(tensor::sliceAxis(*perLayer, 2, i, i + 1), {2});
            }
            // The slot of the layer's kind is written by a source layer and read by the shared
            // layers after it, so the layers must run in ascending order.
            h = (*layers_[std::size_t(i)])(h, masks[kind], layerCache, shared[kind], keep, layerInput);
        }
        return (*norm_)(h);
    }

    const nn::Embedding& embedTokens() const { return *embedTokens_; }
    const std::vector<std::shared_ptr<Gemma4DecoderLayer>>& layers() const { return layers_; }
    const std::shared_ptr<nn::RMSNorm>& norm() const { return norm_; }

private:
    bool isSharedSource(int layer) const {
        // Scans the shared layers alone, since no other layer reads foreign keys. Without shared
        // layers the loop is empty and nothing is kept.
        for (int i = c_.firstSharedLayer(); i < c_.layerCount; ++i) {
            if (c_.keyValueSourceLayer(i) == layer) {
                return true;
            }
        }
        return false;
    }

    // The mask of `length` new tokens for the layers of `kind`, from the first such layer's cache (every layer of a
    // kind holds the same positions), opened both ways within each of `blocks`.
    AttentionMask mask(Gemma4LayerKind kind, int length, const KVCacheList& cache, const std::vector<int>& blocks) const {
        const bool sliding = kind == Gemma4LayerKind::slidingAttention;
        const std::optional<int> window = sliding ? std::optional(c_.slidingWindow) : std::nullopt;
        // A block id of 0 or less means plain causal attention, so a list of such ids needs no
        // explicit mask.
        const bool open = std::any_of(blocks.begin(), blocks.end(), [](int block) { return block > 0; });
        // The search stops at the first shared layer because no cache exists beyond it. With no
        // caches at all it is skipped and the mask is built below for a sequence starting at
        // position 0.
        for (int i = 0; i < c_.firstSharedLayer() && !cache.empty(); ++i) {
            if (c_.layerTypes[std::size_t(i)] == kind) {
                // The last argument carries the need for an explicit array: withBlocks edits
                // single entries, so the dereference of array() below relies on the cache
                // returning one when blocks are open.
                const AttentionMask causal = cache[std::size_t(i)]->makeMask(length, window, open);
                return open ? AttentionMask(withBlocks(*causal.array(), blocks, window)) : causal;
            }
        }
        if (open) {
            return AttentionMask(withBlocks(causalMask(length, 0, window), blocks, window));
        }
        // A window at least as long as the input hides nothing that causal order does not hide
        // already, so an explicit array is needed just for longer inputs.
        if (window && *window < length) {
            return AttentionMask(causalMask(length, 0, window));
        }
        // A single token without a cache can see itself alone and needs no mask.
        return length > 1 ? AttentionMask::causal() : AttentionMask();
    }

    // `causal` [n, N] with each query also seeing the later keys of its block; the n new tokens' keys are the last n
    // of the N every cache returns.
    static Array withBlocks(const Array& causal, const std::vector<int>& blocks, std::optional<int> window) {
        const auto n = static_cast<std::int64_t>(blocks.size());
        // Each new token needs its own block id, because the rows of the mask are the new tokens.
        if (causal.dim(0) != n) {
            throw std::invalid_argument("Gemma 4: " + std::to_string(blocks.size()) +
                                        " attention blocks for " + std::to_string(causal.dim(0)) + " tokens.");
        }
        const std::int64_t keys = causal.dim(1);
        std::vector<std::uint8_t> both(std::size_t(n * keys), 0);
        for (std::int64_t q = 0; q < n; ++q) {
            // Starts after the query, since causal order already covers the earlier keys. The
            // window bounds the look ahead too: with a window of 4, query 1 reaches key 4 at most.
            for (std::int64_t k = q + 1; k < n && (!window || k - q < *window); ++k) {
                if (blocks[std::size_t(q)] > 0 && blocks[std::size_t(k)] == blocks[std::size_t(q)]) {
                    // Column keys - n + k skips the cached keys. For n = 3, keys = 5 and blocks
                    // {0, 7, 7}, query 1 and key 2 give entry 1·5 + 5 - 3 + 2 = 9, which is row 1,
                    // column 4.
                    both[std::size_t(q * keys + keys - n + k)] = 1;
                }
            }
        }
        // The OR can open entries but never closes one that the causal mask allows.
        return tensor::logicalOr(causal, tensor::astype(Array(both, {n, keys}), tensor::Dtype::bool_));
    }

    Gemma4TextConfiguration c_;
    std::shared_ptr<nn::Embedding> embedTokens_;
    std::vector<std::shared_ptr<Gemma4DecoderLayer>> layers_;
    std::shared_ptr<nn::RMSNorm> norm_;
    std::shared_ptr<nn::Embedding> embedTokensPerLayer_;
    std::shared_ptr<nn::Linear> perLayerModelProjection_;
    std::shared_ptr<nn::RMSNorm> perLayerProjectionNorm_;
};

namespace {

// "model.language_model.x" and "language_model.model.x" → "model.x"; "language_model.lm_head.x" → "lm_head.x";
// the towers' names → nothing.
std::optional<std::string> textModelName(const std::string& name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> prefixes = {{
        {"model.language_model.", "model."},
        {"language_model.model.", "model."},
        {"language_model.", ""},
    }};
    // These prefixes are tested before the plain "model." case below, which would otherwise keep
    // "model.language_model.x" unchanged.
    for (const auto& [prefix, replacement] : prefixes) {
        if (name.starts_with(prefix)) {
            return std::string(replacement) + name.substr(prefix.size());
        }
    }
    if (name.starts_with("model.") || name.starts_with("lm_head.") || name == "lm_head") {
        static constexpr std::array<std::string_view, 6> towers = {"model.vision_tower.", "model.audio_tower.",
                                                                   "model.embed_vision.", "model.embed_audio.",
                                                                   "model.multi_modal_projector.", "model.vision_"};
        // Tower tensors also start with "model.", so they have to be ruled out before the name is
        // accepted.
        for (const std::string_view tower : towers) {
            if (name.starts_with(tower)) {
                return std::nullopt;
            }
        }
        return name;
    }
    return std::nullopt;
}

// Expert tensors as the expert layers read them: the stored
// "experts.gate_up_proj" [E, 2·I, H] split into gate and up; "experts.down_proj" [E, H, I] given its ".weight".
void layOutExperts(Weights& weights) {
    // New entries are gathered aside and merged after the loop, so the iteration over the weights
    // is not disturbed by insertions.
    Weights renamed;
    for (auto entry = weights.begin(); entry != weights.end();) {
        const std::string& name = entry->first;
        if (name.ends_with(".experts.gate_up_proj")) {
            const std::string base = name.substr(0, name.size() - std::string("gate_up_proj").size());
            const Array& both = entry->second;
            // Gate rows come first, then up rows: a second axis of 8 gives rows 0 to 3 to the gate
            // and rows 4 to 7 to the up projection.
            const std::int64_t half = both.dim(1) / 2;
            renamed[base + "gate_proj.weight"] = tensor::contiguous(tensor::sliceAxis(both, 1, 0, half));
            renamed[base + "up_proj.weight"] = tensor::contiguous(tensor::sliceAxis(both, 1, half, 2 * half));
        } else if (name.ends_with(".experts.down_proj")) {
            renamed[name + ".weight"] = entry->second;
        } else {
            ++entry;
            continue;
        }
        // The name and array references point into this entry, so it is erased last; erase returns
        // the next entry to visit.
        entry = weights.erase(entry);
    }
    weights.merge(renamed);
}

} // namespace

Gemma4TextModel::Gemma4TextModel(const Gemma4TextConfiguration& configuration)
    : configuration_(configuration), model_(std::make_shared<Gemma4TextStack>(configuration)) {
    registerModule("model", model_);
    if (!configuration.tieWordEmbeddings) {
        lmHead_ = std::make_shared<nn::Linear>(configuration.hiddenSize, configuration.vocabularySize, false);
        registerModule("lm_head", lmHead_);
    }
}

LMOutput Gemma4TextModel::operator()(const LMInput::Text& input, const KVCacheList& cache) {
    // The fused step declines by returning nothing with the cache untouched, so the full pass can
    // process the same token without counting it twice.
    if (std::optional<Array> logits = fusedTokenStep(input, cache, tensor::resolveStream({}).threadPool())) {
        return {*std::move(logits)};
    }
    return forward(input, cache, std::nullopt);
}

LMOutput Gemma4TextModel::lastPosition(const LMInput::Text& input, const KVCacheList& cache) {
    if (std::optional<Array> logits = fusedTokenStep(input, cache, tensor::resolveStream({}).threadPool())) {
        return {*std::move(logits)};
    }
    // Trims the hidden states before the head, which saves projecting every prompt position to the
    // vocabulary.
    return forward(input, cache, std::nullopt, std::nullopt, {}, true);
}

std::optional<Array> Gemma4TextModel::fusedTokenStep(const LMInput::Text& input, const KVCacheList& cache,
                                                     tensor::ThreadPool& pool) {
    const Array tokens = input.batched().tokens;
    // The size counts tokens over the whole batch, so two sequences of one token each also take
    // the full pass.
    if (tokens.size() != 1 || cache.empty()) {
        return std::nullopt;
    }
    // Without a separate head, the token embedding serves as the output projection, as it does in
    // forward.
    const nn::Module& head = lmHead_ ? static_cast<const nn::Module&>(*lmHead_)
                                     : static_cast<const nn::Module&>(model_->embedTokens());
    const Gemma4TokenStep::Model model{configuration_, model_->layers(), model_->norm(), head};
    return (*tokenStep_)(model, model_->embed(tokens), cache, pool);
}

LMOutput Gemma4TextModel::forward(const LMInput::Text& input, const KVCacheList& cache,
                                  const std::optional<Array>& inputEmbeddings,
                                  const std::optional<Array>& perLayerInputs,
                                  const std::vector<int>& attentionBlocks, bool lastPositionOnly) {
    Array hidden = (*model_)(input.batched().tokens, cache, inputEmbeddings, perLayerInputs, attentionBlocks);
    if (lastPositionOnly) {
        hidden = lastRow(hidden);
    }
    Array logits = lmHead_ ? (*lmHead_)(hidden) : model_->embedTokens().asLinear(hidden);
    if (const auto cap = configuration_.finalLogitSoftcapping) {
        // Computes cap · tanh(logits / cap), which bounds the logits by ±cap while keeping their
        // order: with a cap of 30, a logit of 30 becomes about 22.8 and small logits barely
        // change.
        logits = tensor::multiply(tensor::tanh(tensor::divide(logits, tensor::scalarLike(double(*cap), logits))),
                                  tensor::scalarLike(double(*cap), logits));
    }
    return {logits};
}

Array Gemma4TextModel::embedTokens(const Array& tokens) const { return model_->embed(tokens); }

Array Gemma4TextModel::perLayerTokenInputs(const Array& tokens) const {
    if (configuration_.hiddenSizePerLayerInput == 0) {
        throw std::logic_error("perLayerTokenInputs: this Gemma 4 model has no per-layer embeddings.");
    }
    return model_->perLayerTokenInputs(tokens);
}

KVCacheList Gemma4TextModel::newCache(const GenerateParameters& parameters) const {
    KVCacheList caches;
    for (int i = 0; i < configuration_.firstSharedLayer(); ++i) {
        if (configuration_.layerTypes[std::size_t(i)] == Gemma4LayerKind::slidingAttention) {
            // A smaller maxKVSize shrinks the window but a larger one never widens it: for a
            // sliding window of 512, a limit of 256 gives 256 and a limit of 4096 gives 512.
            const int window = std::min(configuration_.slidingWindow,
                                        parameters.maxKVSize.value_or(configuration_.slidingWindow));
            caches.push_back(std::make_shared<RotatingKVCache>(window, 0));
        } else {
            caches.push_back(attentionCaches(1, parameters).front());
        }
    }
    return caches;
}

std::optional<std::string> Gemma4TextModel::sanitizedName(const std::string& stored) const {
    auto name = textModelName(stored);
    // A tied model registers no lm_head, so a stored one has no module to go to. Rotary tensors
    // are dropped because the layers derive their rotation from the configuration.
    if (!name || (configuration_.tieWordEmbeddings && (name->starts_with("lm_head.") || *name == "lm_head")) ||
        name->find("rotary_emb.") != std::string::npos) {
        return std::nullopt;
    }
    // "experts.switch_glu.*" → "experts.*", as the expert layers are named.
    static constexpr std::string_view switchGLU = ".experts.switch_glu";
    if (const auto at = name->find(switchGLU); at != std::string::npos) {
        // Removes the 11 characters of ".switch_glu" that follow ".experts", so
        // "x.experts.switch_glu.up_proj" becomes "x.experts.up_proj".
        name->erase(at + std::string_view(".experts").size(), switchGLU.size() - std::string_view(".experts").size());
    }
    return name;
}

Weights Gemma4TextModel::sanitize(Weights weights) const {
    Weights text;
    for (auto& [name, array] : weights) {
        if (auto renamed = sanitizedName(name)) {
            text.emplace(std::move(*renamed), std::move(array));
        }
    }
    // Runs after the renaming because it matches on ".experts." endings, which a stored name with
    // "switch_glu" in between gains just above.
    layOutExperts(text);
    return text;
}

std::shared_ptr<LoadableModel> makeGemma4TextModel(const nlohmann::json& configuration, const std::string& fileName) {
    return std::make_shared<Gemma4TextModel>(Gemma4TextConfiguration::fromJSON(configuration, fileName));
}

} // namespace lm
