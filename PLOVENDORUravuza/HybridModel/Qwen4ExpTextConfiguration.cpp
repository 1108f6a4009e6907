/*
 * Decodes the text_config JSON object into a plain struct in a single pass. Required integers go
 * through one small lambda, while optional keys keep their absence visible as an empty optional
 * instead of a default filled in here. Values are stored as decoded, and no relation between
 * fields is checked at this point.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpTextConfiguration.hpp"

namespace ploven {

Qwen4ExpTextConfiguration Qwen4ExpTextConfiguration::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    // Fixes the type at 64 bits for the required integers, so a missing or null key throws
    // JSONDecodingError from whichever line asks for it, and no partly filled configuration is
    // returned.
    const auto integer = [&](std::string_view key) { return reader.required<std::int64_t>(key); };
    Qwen4ExpTextConfiguration c;
    c.hiddenSize = integer("hidden_size");
    c.numHiddenLayers = integer("num_hidden_layers");
    c.numAttentionHeads = integer("num_attention_heads");
    c.numKeyValueHeads = integer("num_key_value_heads");
    c.headDim = integer("head_dim");
    c.hiddenAct = reader.optional<std::string>("hidden_act");
    c.outputGateType = reader.optional<std::string>("output_gate_type");
    // Each string is matched against EnumNames in the header, whose order must follow the
    // enumerators: "full_attention" is entry 1, hence fullAttention.
    c.layerTypes = reader.required<std::vector<LayerType>>("layer_types");
    c.fullAttentionInterval = integer("full_attention_interval");
    c.linearNumKeyHeads = integer("linear_num_key_heads");
    c.linearNumValueHeads = integer("linear_num_value_heads");
    c.linearKeyHeadDim = integer("linear_key_head_dim");
    c.linearValueHeadDim = integer("linear_value_head_dim");
    c.linearConvKernelDim = integer("linear_conv_kernel_dim");
    c.numExperts = integer("num_experts");
    c.numExpertsPerToken = integer("num_experts_per_tok");
    c.moeIntermediateSize = integer("moe_intermediate_size");
    c.sharedExpertIntermediateSize = integer("shared_expert_intermediate_size");
    c.indexerBudget = integer("indexer_budget");
    c.indexerCompressRatio = integer("indexer_compress_ratio");
    c.indexerHeadDim = integer("indexer_head_dim");
    c.indexerKVHeads = integer("indexer_kv_heads");
    c.indexerNHeads = integer("indexer_n_heads");
    c.hcCount = integer("hc_count");
    c.hcLowrank = integer("hc_lowrank");
    c.ngramSize = integer("ngram_size");
    c.ngramVocabSizeBase = integer("ngram_vocab_size_base");
    c.splitNgramParts = integer("split_ngram_parts");
    c.headsPerNgram = reader.optional<std::int64_t>("heads_per_ngram");
    c.pleEmbedDim = reader.optional<std::int64_t>("ple_embed_dim");
    c.makeNgramVocabSizeDivisibleBy = reader.optional<std::int64_t>("make_ngram_vocab_size_divisible_by");
    // Read as 32 bits, unlike the other integers, to match the field's type.
    c.eosTokenID = reader.optional<std::int32_t>("eos_token_id");
    // Kept counted from 1, with no shift here: an entry of 1 means the first layer.
    c.pleLayerIDs = reader.required<std::vector<std::int64_t>>("ple_layer_ids");
    c.pleConvKernelSize = integer("ple_conv_kernel_size");
    c.vocabSize = integer("vocab_size");
    c.maxPositionEmbeddings = integer("max_position_embeddings");
    return c;
}

}  // namespace ploven
