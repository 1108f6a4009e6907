#pragma once

// Shared pieces of the hybrid model's tests: a small but complete configuration (four layers, the last
// one full attention, the first one with a per-layer embedding) whose sizes keep every quantised
// projection a whole number of groups; tiny layer shapes that keep the model's hard invariants (four
// streams, head and rotary dimension 64, one indexer key head), random weights, and plain host arithmetic
// for the references the layer tests compare with.

#include "Libraries/LM/tests/ModelFolderTestSupport.hpp"
#include "Libraries/NN/Linear.hpp"
#include "Libraries/NN/Quantize.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/Tensor.hpp"
#include "PLOVENCore/Foundation/JSONCoding.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpTextConfiguration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ploven::hybridModelTest {

using lm::testing::TemporaryFolder;

using lm::testing::writeText;

// A safetensors file of the given header text and data section, its length prefix as written.
inline std::string safetensorsBytes(const std::string& header, const std::string& data = "") {
    std::string bytes(8, '\0');
    std::uint64_t length = header.size();
    for (int i = 0; i < 8; ++i, length >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<char>(length & 0xff);
    return bytes + header + data;
}

inline Json smallTextConfigJSON() {
    return Json{{"hidden_size", 64},
                {"num_hidden_layers", 4},
                {"num_attention_heads", 2},
                {"num_key_value_heads", 1},
                {"head_dim", 64},
                {"layer_types", {"linear_attention", "linear_attention", "linear_attention", "full_attention"}},
                {"full_attention_interval", 4},
                {"linear_num_key_heads", 2},
                {"linear_num_value_heads", 4},
                {"linear_key_head_dim", 32},
                {"linear_value_head_dim", 32},
                {"linear_conv_kernel_dim", 4},
                {"num_experts", 4},
                {"num_experts_per_tok", 2},
                {"moe_intermediate_size", 32},
                {"shared_expert_intermediate_size", 64},
                {"indexer_budget", 8},
                {"indexer_compress_ratio", 4},
                {"indexer_head_dim", 64},
                {"indexer_kv_heads", 1},
                {"indexer_n_heads", 2},
                {"hc_count", 4},
                {"hc_lowrank", 32},
                {"ngram_size", 3},
                {"ngram_vocab_size_base", 64},
                {"split_ngram_parts", 128},
                {"heads_per_ngram", 1},
                {"ple_embed_dim", 64},
                {"ple_layer_ids", {1}},
                {"ple_conv_kernel_size", 3},
                {"vocab_size", 128},
                {"max_position_embeddings", 4096}};
}

inline Json smallConfigJSON(bool standardQwen4) {
    return Json{{"model_type", standardQwen4 ? "qwen4_moe" : "qwen4_exp"},
                {"architectures", {"Qwen4ExpForConditionalGeneration"}},
                {"image_token_id", 248056},
                {"video_token_id", 248057},
                {"text_config", smallTextConfigJSON()},
                {"quantization", {{"group_size", 32}, {"bits", 4}, {"mode", "affine"}}}};
}

using tensor::Array;
using tensor::Dtype;
using Vector = std::vector<float>;

// Layer 0 linear attention, layer 1 full attention, PLE on layer 1 (one-based number).
inline Qwen4ExpTextConfiguration tinyConfiguration() {
    Qwen4ExpTextConfiguration c;
    c.hiddenSize = 64;
    c.numHiddenLayers = 2;
    c.numAttentionHeads = 2;
    c.numKeyValueHeads = 1;
    c.headDim = 64;
    c.layerTypes = {Qwen4ExpTextConfiguration::LayerType::linearAttention,
                    Qwen4ExpTextConfiguration::LayerType::fullAttention};
    c.fullAttentionInterval = 2;
    c.linearNumKeyHeads = 1;
    c.linearNumValueHeads = 2;
    c.linearKeyHeadDim = 16;
    c.linearValueHeadDim = 16;
    c.linearConvKernelDim = 4;
    c.numExperts = 4;
    c.numExpertsPerToken = 2;
    c.moeIntermediateSize = 32;
    c.sharedExpertIntermediateSize = 32;
    c.indexerBudget = 8;
    c.indexerCompressRatio = 4;
    c.indexerHeadDim = 64;
    c.indexerKVHeads = 1;
    c.indexerNHeads = 2;
    c.hcCount = 4;
    c.hcLowrank = 8;
    c.ngramSize = 3;
    c.ngramVocabSizeBase = 64;
    c.splitNgramParts = 128;
    c.pleLayerIDs = {1};
    c.pleConvKernelSize = 4;
    c.vocabSize = 96;
    c.maxPositionEmbeddings = 4096;
    return c;
}

inline Array randomArray(const tensor::Shape& shape, std::uint64_t seed, double scale = 1.0) {
    return tensor::random::normal(shape, 0, scale, Dtype::float32, tensor::random::key(seed));
}

// Every float parameter below `module` replaced by normal values of standard deviation `scale`.
inline void randomize(nn::Module& module, std::uint64_t seed, double scale = 0.3) {
    auto flat = module.parameters().flattened();
    for (auto& [name, array] : flat) {
        if (tensor::isFloating(array.dtype())) {
            array = tensor::astype(randomArray(array.shape(), seed++, scale), array.dtype());
        }
    }
    module.update(nn::ModuleParameters::unflattened(flat), nn::VerifyUpdate::all);
}

inline void quantize4Bit(nn::Module& module) { nn::quantize(module, 32, 4); }

inline Vector values(const Array& a) { return tensor::astype(a, Dtype::float32).toVector<float>(); }

// The float matrix [out, in] a linear layer multiplies by (dequantised when packed).
inline Vector matrixOf(const nn::Linear& linear) {
    if (const auto* quantized = dynamic_cast<const nn::QuantizedLinear*>(&linear)) {
        return values(tensor::dequantize(linear.weight(), quantized->scales(), quantized->biases(),
                                         quantized->groupSize(), quantized->bits(), quantized->mode()));
    }
    return values(linear.weight());
}

// rows of x [n, in] times wᵀ → [n, out].
inline Vector linear(const Vector& w, const Vector& x, std::int64_t in, std::int64_t out) {
    const std::int64_t rows = static_cast<std::int64_t>(x.size()) / in;
    Vector y(static_cast<std::size_t>(rows * out));
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t o = 0; o < out; ++o) {
            double sum = 0;
            for (std::int64_t i = 0; i < in; ++i) {
                sum += double(w[o * in + i]) * x[r * in + i];
            }
            y[r * out + o] = static_cast<float>(sum);
        }
    }
    return y;
}

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }
inline float silu(float x) { return x * sigmoid(x); }

// RMS normalisation of each run of `width` values, times scale[c].
inline Vector rmsNormRows(const Vector& x, std::int64_t width, const Vector& scale, float eps) {
    Vector y(x.size());
    for (std::size_t start = 0; start < x.size(); start += static_cast<std::size_t>(width)) {
        double square = 0;
        for (std::int64_t c = 0; c < width; ++c) {
            square += double(x[start + c]) * x[start + c];
        }
        const double inverse = 1.0 / std::sqrt(square / double(width) + eps);
        for (std::int64_t c = 0; c < width; ++c) {
            y[start + c] = static_cast<float>(x[start + c] * inverse * scale[static_cast<std::size_t>(c)]);
        }
    }
    return y;
}

inline void expectClose(const Vector& actual, const Vector& expected, float tolerance, const char* what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i], expected[i], tolerance * (1.0f + std::fabs(expected[i]))) << what << " at " << i;
    }
}

// Products of few rows run on float activations while it lives, so that a result does not depend on how many
// rows a product had (few rows otherwise take int8 activations).
class FloatActivations {
public:
    FloatActivations() : previous_(tensor::decodeActivations()) {
        tensor::setDecodeActivations(tensor::DecodeActivations::float32);
    }
    ~FloatActivations() { tensor::setDecodeActivations(previous_); }
    FloatActivations(const FloatActivations&) = delete;
    FloatActivations& operator=(const FloatActivations&) = delete;

private:
    tensor::DecodeActivations previous_;
};

}  // namespace ploven::hybridModelTest
