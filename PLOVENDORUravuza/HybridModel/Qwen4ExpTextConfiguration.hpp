#pragma once

// The "text_config" section of a hybrid checkpoint's config.json: the sizes every text layer takes.
// Fields are in the order of the file's documentation; integers are signed 64-bit unless noted.

#include "PLOVENDORUravuza/HybridModel/Qwen4ExpJSONDecoding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

struct Qwen4ExpTextConfiguration {
    // A linear-attention layer mixes tokens with the gated delta network, a full-attention layer with
    // QSA attention.
    enum class LayerType { linearAttention, fullAttention };

    std::int64_t hiddenSize = 0;
    // Must equal the number of layerTypes.
    std::int64_t numHiddenLayers = 0;
    std::int64_t numAttentionHeads = 0;
    std::int64_t numKeyValueHeads = 0;
    std::int64_t headDim = 0;
    // The gated delta network's output gate: outputGateType, else hiddenAct, else "silu".
    std::optional<std::string> hiddenAct;
    std::optional<std::string> outputGateType;
    std::vector<LayerType> layerTypes;
    std::int64_t fullAttentionInterval = 0;
    std::int64_t linearNumKeyHeads = 0;
    std::int64_t linearNumValueHeads = 0;
    std::int64_t linearKeyHeadDim = 0;
    std::int64_t linearValueHeadDim = 0;
    std::int64_t linearConvKernelDim = 0;
    std::int64_t numExperts = 0;
    std::int64_t numExpertsPerToken = 0;
    std::int64_t moeIntermediateSize = 0;
    std::int64_t sharedExpertIntermediateSize = 0;
    std::int64_t indexerBudget = 0;
    std::int64_t indexerCompressRatio = 0;
    std::int64_t indexerHeadDim = 0;
    std::int64_t indexerKVHeads = 0;
    std::int64_t indexerNHeads = 0;
    // Residual streams; 4.
    std::int64_t hcCount = 0;
    std::int64_t hcLowrank = 0;
    // 3.
    std::int64_t ngramSize = 0;
    std::int64_t ngramVocabSizeBase = 0;
    // 128.
    std::int64_t splitNgramParts = 0;
    // Absent values take the defaults of the blocks that read them.
    std::optional<std::int64_t> headsPerNgram;
    std::optional<std::int64_t> pleEmbedDim;
    std::optional<std::int64_t> makeNgramVocabSizeDivisibleBy;
    std::optional<std::int32_t> eosTokenID;
    // Layers that carry a per-layer embedding, counted from 1.
    std::vector<std::int64_t> pleLayerIDs;
    std::int64_t pleConvKernelSize = 0;
    std::int64_t vocabSize = 0;
    std::int64_t maxPositionEmbeddings = 0;

    // A required key missing or null, a value of the wrong kind or a layer type other than the two
    // throws JSONDecodingError. Keys not listed are ignored.
    static Qwen4ExpTextConfiguration fromJSON(const Json& json, const JSONDecodingContext& context);
    friend bool operator==(const Qwen4ExpTextConfiguration&, const Qwen4ExpTextConfiguration&) = default;
};

template <>
struct EnumNames<Qwen4ExpTextConfiguration::LayerType> {
    static constexpr std::array<std::string_view, 2> names{"linear_attention", "full_attention"};
};

template <>
struct JSONCoder<Qwen4ExpTextConfiguration> : Qwen4ExpJSONDecoding<Qwen4ExpTextConfiguration> {};

}  // namespace ploven
