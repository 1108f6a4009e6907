/*
 * Turns config.json into a configuration and refuses one that the layers could not be built from.
 * load reads the bytes once, compares their digest for the standard checkpoint, decodes them and
 * then validates the result. validate works through its rules in a fixed order and throws at the
 * first broken one; later rules take remainders and index lists that earlier rules have made
 * valid, so moving a check can turn a clean error into undefined behaviour. Nothing is stored
 * between calls.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpConfiguration.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"

#include <algorithm>
#include <cerrno>
#include <initializer_list>

namespace ploven {

namespace {

using LayerType = Qwen4ExpTextConfiguration::LayerType;

void require(bool holds, const char* text) {
    if (!holds) throw Qwen4ExpConfigurationError::invariant(text);
}

// A packing that names one of the known modes must be one the quantised layers can be built with.
void requireBuildablePacking(std::int64_t groupSize, std::int64_t bits, const std::optional<std::string>& mode) {
    // An absent or unknown mode name passes here without a look at the sizes.
    if (!mode || !tensor::quantizationModeFromName(*mode)) return;
    require(Qwen4ExpQuantizationSpec::isValid(groupSize, bits),
            "quantization : group_size doit être positif et bits valoir 2, 3, 4, 5, 6 ou 8");
}

}  // namespace

Qwen4ExpVisionConfiguration Qwen4ExpVisionConfiguration::fromJSON(const Json& json,
                                                                  const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    const auto integer = [&](std::string_view key) { return reader.required<std::int64_t>(key); };
    // The values fill the struct by position, so this order must match the member order. All are
    // 64-bit integers, and a swapped pair would compile unnoticed.
    return {integer("hidden_size"),         integer("intermediate_size"), integer("depth"),
            integer("num_heads"),           integer("patch_size"),        integer("spatial_merge_size"),
            integer("temporal_patch_size"), integer("out_hidden_size")};
}

Qwen4ExpConfiguration Qwen4ExpConfiguration::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    Qwen4ExpConfiguration c;
    c.modelType = reader.required<std::string>("model_type");
    c.architectures = reader.listOrEmpty<std::string>("architectures");
    c.imageTokenID = reader.optional<std::int32_t>("image_token_id");
    c.videoTokenID = reader.optional<std::int32_t>("video_token_id");
    c.visionStartTokenID = reader.optional<std::int32_t>("vision_start_token_id");
    c.visionEndTokenID = reader.optional<std::int32_t>("vision_end_token_id");
    c.textConfiguration = reader.required<Qwen4ExpTextConfiguration>("text_config");
    // Without a vision_config the struct's own defaults stand in, so the field always holds usable
    // numbers and doesn't reveal whether the key was there.
    c.visionConfiguration =
        reader.optional<Qwen4ExpVisionConfiguration>("vision_config").value_or(Qwen4ExpVisionConfiguration{});
    // A "quantization" key that is present settles the matter: "quantization_config" is not
    // consulted even if the first decodes to nothing.
    c.quantization = reader.find("quantization") != nullptr
                         ? reader.optional<Qwen4ExpQuantization>("quantization")
                         : reader.optional<Qwen4ExpQuantization>("quantization_config");
    return c;
}

Qwen4ExpConfiguration Qwen4ExpConfiguration::load(const Qwen4ExpModelFiles& files, bool standardQwen4,
                                                  const Qwen4ExpApprovedDigests& digests) {
    const std::filesystem::path location = files.location(fileName);
    const std::optional<std::string> bytes = files.read(fileName);
    if (!bytes) {
        // Only a file that doesn't exist counts as missing; every other failed read is reported as
        // invalidJSON.
        if (errno == ENOENT) throw Qwen4ExpConfigurationError::missingConfig(location);
        throw Qwen4ExpConfigurationError::invalidJSON(location);
    }
    // The digest and the decoder take the same bytes in memory, so what was compared is exactly
    // what gets decoded.
    if (standardQwen4) verifyStandardMetadata(*bytes, digests.configuration);
    Qwen4ExpConfiguration configuration;
    try {
        configuration = decodeJSON<Qwen4ExpConfiguration>(parseJSON(*bytes));
    } catch (const std::exception&) {
        throw Qwen4ExpConfigurationError::invalidJSON(location);
    }
    // Kept outside the try block, so that a broken rule keeps its own error kind instead of
    // becoming invalidJSON.
    configuration.validate(standardQwen4);
    return configuration;
}

void Qwen4ExpConfiguration::validate(bool standardQwen4) const {
    const Qwen4ExpTextConfiguration& t = textConfiguration;
    if (modelType != (standardQwen4 ? "qwen4_moe" : "qwen4_exp")) {
        throw Qwen4ExpConfigurationError::unsupportedModelType(modelType);
    }
    const auto layerCount = static_cast<std::int64_t>(t.layerTypes.size());
    if (layerCount != t.numHiddenLayers) {
        throw Qwen4ExpConfigurationError::layerTypeCount(t.numHiddenLayers, layerCount);
    }
    // Runs before the check for unknown types, so a list made up only of unknown types is reported
    // as missingFullAttention.
    if (std::find(t.layerTypes.begin(), t.layerTypes.end(), LayerType::fullAttention) == t.layerTypes.end()) {
        throw Qwen4ExpConfigurationError::missingFullAttention();
    }
    for (const LayerType type : t.layerTypes) {
        if (type != LayerType::linearAttention && type != LayerType::fullAttention) {
            throw Qwen4ExpConfigurationError::unknownLayerType();
        }
    }
    require(t.hcCount == 4, "hc_count doit valoir 4");
    require(t.splitNgramParts == 128, "split_ngram_parts doit valoir 128");
    require(t.ngramSize == 3, "ngram_size doit valoir 3");
    require(t.indexerBudget >= 1 && t.indexerCompressRatio >= 1, "les paramètres QSA indexer doivent être positifs");

    // What the layers need of the sizes they are built from.
    for (const std::int64_t size : {t.hiddenSize, t.numAttentionHeads, t.numKeyValueHeads, t.linearNumValueHeads,
                                    t.linearKeyHeadDim, t.linearValueHeadDim, t.linearConvKernelDim, t.numExperts,
                                    t.moeIntermediateSize, t.sharedExpertIntermediateSize, t.indexerHeadDim,
                                    t.indexerNHeads, t.hcLowrank, t.pleConvKernelSize, t.vocabSize}) {
        // Zero is refused here, before numKeyValueHeads is used as a divisor below.
        // linearNumKeyHeads is not in this list; its own rule tests it first.
        require(size >= 1, "les dimensions du modèle doivent être positives");
    }
    require(checkedMultiply(t.hiddenSize, t.hcCount).has_value(), "hidden_size × hc_count dépasse 64 bits");
    require(t.numAttentionHeads % t.numKeyValueHeads == 0, "num_key_value_heads doit diviser num_attention_heads");
    require(t.headDim >= 64, "head_dim doit valoir au moins 64");
    require(t.linearNumKeyHeads >= 1 && t.linearNumValueHeads % t.linearNumKeyHeads == 0,
            "linear_num_key_heads doit être positif et diviser linear_num_value_heads");
    require(t.numExpertsPerToken >= 1 && t.numExpertsPerToken <= t.numExperts,
            "num_experts_per_tok doit être compris entre 1 et num_experts");
    require(t.indexerKVHeads == 1, "indexer_kv_heads doit valoir 1");
    // Keeps the whole-number quotient of budget by ratio at 1 or more; a budget of 3 with a ratio
    // of 4 would give 0.
    require(t.indexerBudget >= t.indexerCompressRatio, "indexer_budget doit être au moins indexer_compress_ratio");
    require(!t.headsPerNgram || *t.headsPerNgram >= 1, "heads_per_ngram doit être positif");
    for (const std::int64_t id : t.pleLayerIDs) {
        // Ids count from 1, so id 1 is layerTypes[0]. Ids outside 1 to layerCount are accepted and
        // match no layer; the range tests must stay in front, because they keep the index within
        // bounds.
        require(
            id < 1 || id > layerCount || t.layerTypes[static_cast<std::size_t>(id - 1)] == LayerType::linearAttention,
            "ple_layer_ids ne doit désigner que des couches linear_attention");
    }
    if (quantization) {
        // Must precede the `packs` tests, which take a remainder by the group size.
        requireBuildablePacking(quantization->groupSize, quantization->bits, quantization->mode);
        if (quantization->experts) {
            requireBuildablePacking(quantization->experts->groupSize, quantization->experts->bits,
                                    quantization->experts->mode);
        }
    }
    // Quantised projections take whole groups and whole 32-bit words of each input row.
    const auto packs = [](const std::optional<Qwen4ExpQuantizationSpec>& spec, std::int64_t width) {
        // Without a packing any width passes. Width 2560 with groups of 64 at 4 bits gives 40
        // groups and 10240 bits, or 320 words, and passes. Width 48 with groups of 16 at 3 bits
        // has whole groups but 144 bits, which is 4.5 words, and is refused. A product beyond 64
        // bits is refused as well.
        const std::optional<std::int64_t> rowBits = checkedMultiply(width, spec ? spec->bits : 0);
        return !spec || (width % spec->groupSize == 0 && rowBits && *rowBits % 32 == 0);
    };
    const std::optional<Qwen4ExpQuantizationSpec> modelWide = Qwen4ExpQuantizationSpec::modelWide(quantization);
    const std::optional<Qwen4ExpQuantizationSpec> experts = Qwen4ExpQuantizationSpec::experts(quantization);
    require(packs(modelWide, t.hiddenSize) && packs(modelWide, t.hcLowrank) &&
                packs(modelWide, t.sharedExpertIntermediateSize) && packs(experts, t.hiddenSize) &&
                packs(experts, t.moeIntermediateSize),
            "les largeurs des projections quantifiées doivent être des multiples de group_size");
    // A per-layer embedding splits its width into one n-gram table per head, each a packed embedding.
    const bool hasPLE = std::any_of(t.pleLayerIDs.begin(), t.pleLayerIDs.end(),
                                    [&](std::int64_t id) { return id >= 1 && id <= layerCount; });
    // An id outside the layer range doesn't count, so a list of such ids leaves the embedding
    // width unchecked.
    if (hasPLE) {
        const std::int64_t width = t.pleEmbedDim.value_or(t.hiddenSize);
        // ngramSize is 3 by now, so the default of 8 heads gives 2 × 8 = 16 tables. A width of
        // 2560 then leaves 160 per table: groups of 32 fit, groups of 64 do not. Both factors are
        // at least 1, so the remainder below never divides by zero.
        const std::optional<std::int64_t> heads = checkedMultiply(t.ngramSize - 1, t.headsPerNgram.value_or(8));
        require(
            width >= 1 && heads && width % *heads == 0 && packs(modelWide, width) && packs(modelWide, width / *heads),
            "ple_embed_dim doit se répartir en têtes n-gram de groupes entiers");
    }
}

void Qwen4ExpConfiguration::verifyStandardMetadata(std::string_view bytes, std::string_view expected) {
    // The raw bytes are hashed, so even a reformatted file with equal values is refused.
    if (SHA256::hex(bytes) != expected) {
        throw Qwen4ExpConfigurationError::invariant("Qwen4 metadata differs from the approved revision.");
    }
}

}  // namespace ploven
