#pragma once

// Tiny random-weight checkpoints of the decoder families, written into a model folder as the hub ships them:
// config.json and model.safetensors, in float32 or packed 4-bit (affine, groups of 64). The float values the
// model should compute with come back for a reference computation (dequantised by hand where packed).

#include "Libraries/LM/LMInput.hpp"
#include "Libraries/LM/tests/ModelFolderTestSupport.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/Safetensors.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lm {
class LoadableModel;
}  // namespace lm

namespace lm::testing {

struct HostTensor {
    std::vector<float> values;
    tensor::Shape shape;
};
using HostTensors = std::map<std::string, HostTensor>;

// A checkpoint written into a folder of its own, the values it was written from, and the model read from it.
template <class Model = LoadableModel>
struct LoadedCheckpoint {
    TemporaryFolder folder;
    HostTensors tensors;
    std::shared_ptr<Model> model;
};

// Draws normal values for named tensors.
class RandomTensors {
public:
    explicit RandomTensors(std::uint32_t seed) : random_(seed) {}

    void add(const std::string& name, tensor::Shape shape, float mean, float spread) {
        std::normal_distribution<float> normal(mean, spread);
        HostTensor t{{}, shape};
        std::int64_t count = 1;
        for (const std::int64_t extent : shape) {
            count *= extent;
        }
        t.values.resize(static_cast<std::size_t>(count));
        for (float& v : t.values) {
            v = normal(random_);
        }
        tensors[name] = std::move(t);
    }
    // A linear layer's weight [out, in] (and bias) scaled to keep activations near unit size.
    void linear(const std::string& layer, int out, int in, bool bias = false) {
        add(layer + ".weight", {out, in}, 0.0f, 1.0f / std::sqrt(static_cast<float>(in)));
        if (bias) {
            add(layer + ".bias", {out}, 0.0f, 0.2f);
        }
    }
    // A norm's scale (and shift) near the identity.
    void norm(const std::string& layer, int width, bool bias = false) {
        add(layer + ".weight", {width}, 1.0f, 0.1f);
        if (bias) {
            add(layer + ".bias", {width}, 0.0f, 0.1f);
        }
    }
    // Values drawn from 0 … 1, as pixels and samples come.
    std::vector<float> uniform(std::size_t count) {
        std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
        std::vector<float> values(count);
        for (float& v : values) {
            v = uniform(random_);
        }
        return values;
    }

    HostTensors tensors;

private:
    std::mt19937 random_;
};

// The plain-loop pieces of the reference computations, over a checkpoint's float values.
using Vector = std::vector<double>;

// Row `index` of the matrix `name`.
inline Vector plainRow(const HostTensors& w, const std::string& name, int index) {
    const HostTensor& t = w.at(name);
    const auto columns = static_cast<std::size_t>(t.shape[1]);
    return Vector(t.values.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(index) * columns),
                  t.values.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(index + 1) * columns));
}

// Matrix `expert` of the stack `layer` + `suffix` [E, out, in] (or the only one of [out, in]) times x, plus the
// layer's bias where the checkpoint has one.
inline Vector plainLinear(const HostTensors& w, const Vector& x, const std::string& layer, int expert = 0,
                          const std::string& suffix = ".weight") {
    const HostTensor& t = w.at(layer + suffix);
    const auto out = static_cast<std::size_t>(t.shape[t.shape.size() - 2]);
    const std::size_t base = static_cast<std::size_t>(expert) * out * x.size();
    Vector y(out, 0.0);
    for (std::size_t o = 0; o < out; ++o) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            y[o] += t.values[base + o * x.size() + i] * x[i];
        }
    }
    if (const auto bias = w.find(layer + ".bias"); bias != w.end()) {
        for (std::size_t o = 0; o < out; ++o) {
            y[o] += bias->second.values[static_cast<std::size_t>(expert) * out + o];
        }
    }
    return y;
}

// x[from, from + count) (all of x when `count` is 0) · rsqrt(mean(x²) + eps) · weight; without a weight name, no
// scale.
inline Vector plainRMSNorm(const HostTensors& w, const Vector& x, const std::string& weight, double eps,
                           std::size_t from = 0, std::size_t count = 0) {
    count = count ? count : x.size();
    double squares = 0;
    for (std::size_t i = 0; i < count; ++i) {
        squares += x[from + i] * x[from + i];
    }
    const double scale = 1 / std::sqrt(squares / static_cast<double>(count) + eps);
    Vector y(count);
    for (std::size_t i = 0; i < count; ++i) {
        y[i] = x[from + i] * scale * (weight.empty() ? 1.0 : w.at(weight).values[i]);
    }
    return y;
}

inline void plainAdd(Vector& to, const Vector& x) {
    for (std::size_t i = 0; i < to.size(); ++i) {
        to[i] += x[i];
    }
}

struct TinyFamily {
    const char* modelType;
    int hiddenSize = 64;
    int intermediateSize = 128;
    int layers = 2;
    int heads = 4;
    int keyValueHeads = 2;
    int headDim = 16;
    int vocabulary = 96;
    bool attentionBias = false;
    bool queryKeyNorm = false;
    bool tied = true;
    // "rope_scaling", null for plain RoPE
    nlohmann::json ropeScaling;
    float ropeTheta = 10000;
    float rmsNormEps = 1e-5f;
};

inline const TinyFamily tinyLlama{.modelType = "llama",
                                  .ropeScaling = {{"rope_type", "llama3"},
                                                  {"factor", 4.0},
                                                  {"low_freq_factor", 1.0},
                                                  {"high_freq_factor", 4.0},
                                                  {"original_max_position_embeddings", 32}},
                                  .ropeTheta = 500000};
inline const TinyFamily tinyQwen2{.modelType = "qwen2", .attentionBias = true, .tied = false, .ropeTheta = 1000000,
                                  .rmsNormEps = 1e-6f};
inline const TinyFamily tinyQwen3{.modelType = "qwen3", .headDim = 32, .queryKeyNorm = true, .ropeTheta = 1000000,
                                  .rmsNormEps = 1e-6f};

inline nlohmann::json tinyConfiguration(const TinyFamily& f) {
    nlohmann::json c = {{"model_type", f.modelType},         {"hidden_size", f.hiddenSize},
                        {"intermediate_size", f.intermediateSize}, {"num_hidden_layers", f.layers},
                        {"num_attention_heads", f.heads},    {"num_key_value_heads", f.keyValueHeads},
                        {"head_dim", f.headDim},             {"vocab_size", f.vocabulary},
                        {"rms_norm_eps", f.rmsNormEps},      {"rope_theta", f.ropeTheta},
                        {"rope_scaling", f.ropeScaling},     {"tie_word_embeddings", f.tied},
                        {"max_position_embeddings", 128},   {"eos_token_id", 95}};
    if (std::string(f.modelType) != "qwen2") {
        c["attention_bias"] = f.attentionBias;
    }
    return c;
}

// Names and shapes as Llama and Qwen checkpoints store them, with values drawn from `seed`.
inline HostTensors randomTensors(const TinyFamily& f, std::uint32_t seed) {
    RandomTensors r(seed);
    const int q = f.heads * f.headDim, kv = f.keyValueHeads * f.headDim;
    r.add("model.embed_tokens.weight", {f.vocabulary, f.hiddenSize}, 0.0f, 1.0f);
    for (int i = 0; i < f.layers; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        r.norm(p + "input_layernorm", f.hiddenSize);
        r.norm(p + "post_attention_layernorm", f.hiddenSize);
        r.linear(p + "self_attn.q_proj", q, f.hiddenSize);
        r.linear(p + "self_attn.k_proj", kv, f.hiddenSize);
        r.linear(p + "self_attn.v_proj", kv, f.hiddenSize);
        r.linear(p + "self_attn.o_proj", f.hiddenSize, q);
        if (f.attentionBias) {
            r.add(p + "self_attn.q_proj.bias", {q}, 0.0f, 0.2f);
            r.add(p + "self_attn.k_proj.bias", {kv}, 0.0f, 0.2f);
            r.add(p + "self_attn.v_proj.bias", {kv}, 0.0f, 0.2f);
        }
        if (f.queryKeyNorm) {
            r.norm(p + "self_attn.q_norm", f.headDim);
            r.norm(p + "self_attn.k_norm", f.headDim);
        }
        r.linear(p + "mlp.gate_proj", f.intermediateSize, f.hiddenSize);
        r.linear(p + "mlp.up_proj", f.intermediateSize, f.hiddenSize);
        r.linear(p + "mlp.down_proj", f.hiddenSize, f.intermediateSize);
    }
    r.norm("model.norm", f.hiddenSize);
    if (!f.tied) {
        r.linear("lm_head", f.vocabulary, f.hiddenSize);
    }
    return std::move(r.tensors);
}

// The values of packed 4-bit rows, unpacked by hand: value j of a row is bits 4·(j mod 8) … of word j / 8,
// times its group's scale plus its group's bias.
inline std::vector<float> unpackFourBit(const tensor::QuantizedArrays& packed, std::int64_t rows, std::int64_t columns) {
    const std::vector<std::uint32_t> words = packed.weight.toVector<std::uint32_t>();
    const std::vector<float> scales = packed.scales.toVector<float>();
    const std::vector<float> biases = packed.biases->toVector<float>();
    std::vector<float> values(static_cast<std::size_t>(rows * columns));
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t j = 0; j < columns; ++j) {
            const std::uint32_t word = words[static_cast<std::size_t>(r * columns / 8 + j / 8)];
            const float level = static_cast<float>((word >> (4 * (j % 8))) & 0xF);
            const std::size_t group = static_cast<std::size_t>(r * columns / 64 + j / 64);
            values[static_cast<std::size_t>(r * columns + j)] = scales[group] * level + biases[group];
        }
    }
    return values;
}

// Writes config.json, model.safetensors and a tokenizer. With `fourBit` every matrix (embedding included) is
// stored packed and `tensors` gets the dequantised values the model computes with. `extra` joins the stored
// tensors as they are.
inline void writeTinyCheckpoint(const std::filesystem::path& directory, const TinyFamily& f, HostTensors& tensors,
                                bool fourBit, const std::map<std::string, tensor::Array>& extra = {}) {
    nlohmann::json configuration = tinyConfiguration(f);
    std::map<std::string, tensor::Array> stored = extra;
    for (auto& [name, t] : tensors) {
        const tensor::Array array(t.values, t.shape);
        if (!fourBit || t.shape.size() != 2) {
            stored[name] = array;
            continue;
        }
        const tensor::QuantizedArrays packed = tensor::quantize(array, 64, 4);
        const std::string base = name.substr(0, name.size() - std::string(".weight").size());
        stored[name] = packed.weight;
        stored[base + ".scales"] = packed.scales;
        stored[base + ".biases"] = *packed.biases;
        t.values = unpackFourBit(packed, t.shape[0], t.shape[1]);
    }
    if (fourBit) {
        configuration["quantization"] = {{"group_size", 64}, {"bits", 4}};
    }
    writeJSON(directory / "config.json", configuration);
    tensor::saveSafetensors(directory / "model.safetensors", stored);
    writeTinyTokenizer(directory);
}

// Token rows [B, stop − start] of positions start … stop − 1 of each sequence.
inline LMInput::Text tokenRows(const std::vector<std::vector<int>>& rows, std::size_t start, std::size_t stop) {
    std::vector<int> flat;
    for (const auto& row : rows) {
        flat.insert(flat.end(), row.begin() + start, row.begin() + stop);
    }
    return {tensor::Array(flat, {static_cast<std::int64_t>(rows.size()), static_cast<std::int64_t>(stop - start)})};
}

// Compares logits [B, L, V] of positions start … start + L − 1 with reference[b][position][v], each position's worst
// difference relative to its largest reference logit (at least 1).
inline void expectLogitsNear(const tensor::Array& logits, const std::vector<std::vector<std::vector<double>>>& reference,
                             std::size_t start, double relativeTolerance) {
    const std::vector<float> values = tensor::astype(logits, tensor::Dtype::float32).toVector<float>();
    const auto vocabulary = static_cast<std::size_t>(logits.dim(2));
    const auto length = static_cast<std::size_t>(logits.dim(1));
    for (std::size_t b = 0; b < reference.size(); ++b) {
        for (std::size_t t = 0; t < length; ++t) {
            double worst = 0, largest = 1;
            for (std::size_t v = 0; v < vocabulary; ++v) {
                const double expected = reference[b][start + t][v];
                worst = std::max(worst, std::abs(values[(b * length + t) * vocabulary + v] - expected));
                largest = std::max(largest, std::abs(expected));
            }
            EXPECT_LT(worst, relativeTolerance * largest) << "row " << b << " position " << start + t;
        }
    }
}

} // namespace lm::testing
