/*
 * Brings checkpoint tensor names and norm weights to one convention and checks that an index holds
 * the required tensors. normalize produces the spellings that validateIndexKeys looks for, so
 * names have to be normalized before they are validated. One suffix table decides which norm
 * weights correctShiftedZeroCenteredNormWeights shifts back. The functions keep no state between
 * calls.
 */
#include "PLOVENDORUravuza/ZuvozEvorShared/Qwen4ExpWeightSanitizer.hpp"

#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"

#include <algorithm>
#include <array>

namespace ploven {

namespace {

// Matched as bare text endings with no leading dot, so a longer last component such as
// pre_hc_norm.weight counts too.
constexpr std::array<std::string_view, 10> normSuffixes{
    "hc_norm.weight",     "q_norm.weight",      "k_norm.weight",   "q_layernorm.weight",
    "k_layernorm.weight", "norm_key.weight",    "norm_query.weight", "norm_conv.weight",
    "pre_fc_norm_embedding.weight", "pre_fc_norm_hidden.weight"};

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test must come first: for a shorter text the unsigned subtraction would wrap and
    // substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

Qwen4ExpWeightSanitizerError::Qwen4ExpWeightSanitizerError(const std::string& key)
    : std::runtime_error("Index Zuvoz-Evor incomplet : clé requise absente (" + key + ")."), key_(key) {}

Qwen4ExpWeightSanitizerError Qwen4ExpWeightSanitizerError::missingRequiredKey(const std::string& key) {
    return Qwen4ExpWeightSanitizerError(key);
}

// Turns model.language_model.layers.0.x into language_model.model.layers.0.x, and
// model.vision_tower.x into vision_tower.x. A name already starting with language_model.model.
// keeps that prefix.
std::optional<std::string> Qwen4ExpWeightSanitizer::normalize(std::string_view name) {
    std::string key(startsWith(name, "model.") ? name.substr(6) : name);
    if (startsWith(key, "language_model.") && !startsWith(key, "language_model.model.")) {
        key.replace(0, std::string_view("language_model.").size(), "language_model.model.");
    }
    // Both shard spellings are first brought to one, then the index becomes its own path
    // component: shard_3.weight turns into shards_3.weight and then shards.3.weight. Without a dot
    // after the digits the underscore stays.
    replaceAll(key, ".ngram_embedding.shard_", ".ngram_embedding.shards_");
    constexpr std::string_view underscored = ".ngram_embedding.shards_";
    if (const std::size_t at = key.find(underscored); at != std::string::npos) {
        const std::size_t digits = at + underscored.size();
        const std::size_t dot = key.find('.', digits);
        // Only ASCII digits count: checkpoint names are ASCII.
        if (dot != std::string::npos &&
            std::all_of(key.begin() + static_cast<std::ptrdiff_t>(digits), key.begin() + static_cast<std::ptrdiff_t>(dot),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            key.replace(at, underscored.size(), ".ngram_embedding.shards.");
        }
    }
    // An empty result tells the caller to drop the tensor, as for rotary frequencies or a name
    // that was nothing but the model. prefix.
    if (key.empty() || key.find("rotary_emb") != std::string::npos || endsWith(key, ".rope.freqs")) {
        return std::nullopt;
    }
    return key;
}

bool Qwen4ExpWeightSanitizer::isShiftedZeroCenteredNormKey(std::string_view name) {
    return std::any_of(normSuffixes.begin(), normSuffixes.end(),
                       [&](std::string_view suffix) { return endsWith(name, suffix); });
}

Qwen4ExpWeightSanitizer::CorrectedWeights Qwen4ExpWeightSanitizer::correctShiftedZeroCenteredNormWeights(
    std::map<std::string, tensor::Array> weights) {
    // The map is in sorted order already.
    const auto probe = std::find_if(weights.begin(), weights.end(),
                                    [](const auto& entry) { return endsWith(entry.first, "hc_norm.weight"); });
    // The first hc_norm weight in key order decides for the whole map. Zero-centred weights
    // average near 0 and shifted ones near 1, so 0.5 separates them. Corrected weights fall below
    // the threshold, so a second pass leaves them alone. Without an hc_norm weight nothing
    // changes.
    if (probe == weights.end() ||
        tensor::mean(tensor::astype(probe->second, tensor::Dtype::float32)).item<float>() <= 0.5f) {
        return {std::move(weights), false};
    }
    for (auto& [name, weight] : weights) {
        if (!isShiftedZeroCenteredNormKey(name)) continue;
        // The one is cast to the weight's dtype and so is the difference, so the stored precision
        // is kept. A stored 1.25 becomes 0.25.
        weight = tensor::astype(tensor::subtract(weight, tensor::astype(tensor::Array(1.0f), weight.dtype())),
                                weight.dtype());
    }
    return {std::move(weights), true};
}

// Tests presence only: the embedding by its exact name, the others by one name containing the
// part. The first one missing, in this order, is the key reported.
void Qwen4ExpWeightSanitizer::validateIndexKeys(const std::vector<std::string>& names) {
    const auto any = [&](auto test) { return std::any_of(names.begin(), names.end(), test); };
    const auto contains = [&](std::string_view part) {
        return any([&](const std::string& name) { return name.find(part) != std::string::npos; });
    };
    if (!any([](const std::string& name) { return name == "language_model.model.embed_tokens.weight"; })) {
        throw Qwen4ExpWeightSanitizerError::missingRequiredKey("language_model.model.embed_tokens.weight");
    }
    if (!contains("linear_attn.in_proj_qkv")) throw Qwen4ExpWeightSanitizerError::missingRequiredKey("linear_attn.in_proj_qkv");
    if (!contains("hyper_connection_mixer")) throw Qwen4ExpWeightSanitizerError::missingRequiredKey("hyper_connection_mixer");
    if (!contains(".ngram_embedding.shards.")) throw Qwen4ExpWeightSanitizerError::missingRequiredKey("ngram_embedding.shards");
}

}  // namespace ploven
