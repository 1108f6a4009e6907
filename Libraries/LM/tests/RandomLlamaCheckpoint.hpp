#pragma once

// Random-weight checkpoints of the Llama layout, stored packed: codes drawn directly, so that a billion weights
// take a second rather than a minute of quantising.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lm::testing {

// A 64-bit linear congruential generator's upper half.
inline std::uint32_t nextRandom(std::uint64_t& state) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state >> 32);
}

// Random codes of `bits` with per-group (of 64) bfloat16 scales and biases drawn around those of a uniform
// ±limit matrix.
inline void addRandomPacked(std::map<std::string, tensor::Array>& out, const std::string& name, std::int64_t rows,
                            std::int64_t columns, float limit, std::uint64_t& state, int bits = 4) {
    std::vector<std::uint32_t> words(static_cast<std::size_t>(rows * columns * bits / 32));
    std::generate(words.begin(), words.end(), [&state] { return nextRandom(state); });
    const std::int64_t groups = rows * (columns / 64);
    std::vector<float> scales(static_cast<std::size_t>(groups)), biases(scales.size());
    const auto levels = static_cast<float>((1 << bits) - 1);
    for (std::size_t g = 0; g < scales.size(); ++g) {
        // Each group spans 0.75 to 1.25 of the full range, centred within a tenth of the limit.
        const float span = limit * (1.5f + static_cast<float>(nextRandom(state) >> 8) * 0x1p-24f);
        scales[g] = span / levels;
        biases[g] = -span / 2.0f + limit * 0.1f * (static_cast<float>(nextRandom(state) >> 8) * 0x1p-23f - 1.0f);
    }
    const std::string base = name.substr(0, name.size() - std::string(".weight").size());
    out[name] = tensor::Array(words, {rows, columns * bits / 32});
    out[base + ".scales"] = tensor::astype(tensor::Array(scales, {rows, columns / 64}), tensor::Dtype::bfloat16);
    out[base + ".biases"] = tensor::astype(tensor::Array(biases, {rows, columns / 64}), tensor::Dtype::bfloat16);
}

// A bfloat16 vector of `size` values drawn from [low, high).
inline tensor::Array randomVector(std::int64_t size, float low, float high, std::uint64_t& state) {
    std::vector<float> values(static_cast<std::size_t>(size));
    for (float& value : values) {
        value = low + (high - low) * static_cast<float>(nextRandom(state) >> 8) * 0x1p-24f;
    }
    return tensor::astype(tensor::Array(values, {size}), tensor::Dtype::bfloat16);
}

struct RandomLlamaOptions {
    int bits = 4;
    // Norm weights drawn from 0.5 to 1.5 instead of ones.
    bool randomNorms = false;
    // Query and key biases ("attention_bias"), and per-head query and key norms (Qwen3).
    bool attentionBiases = false;
    bool queryKeyNorms = false;
};

// The Llama layout of `c` with weights drawn as from ±sqrt(3 / fan-in) (embeddings ±1).
inline std::map<std::string, tensor::Array> randomLlama(const nlohmann::json& c, std::uint64_t state,
                                                        const RandomLlamaOptions& options = {}) {
    const std::int64_t hidden = c["hidden_size"], intermediate = c["intermediate_size"];
    const std::int64_t headDim = c["head_dim"];
    const std::int64_t queries = std::int64_t{c["num_attention_heads"]} * headDim;
    const std::int64_t keys = std::int64_t{c["num_key_value_heads"]} * headDim;
    std::map<std::string, tensor::Array> tensors;
    const auto norm = [&](std::int64_t size) {
        return options.randomNorms ? randomVector(size, 0.5f, 1.5f, state)
                                   : tensor::astype(tensor::full({size}, tensor::Array(1.0f)), tensor::Dtype::bfloat16);
    };
    addRandomPacked(tensors, "model.embed_tokens.weight", c["vocab_size"], hidden, 1.0f, state, options.bits);
    tensors["model.norm.weight"] = norm(hidden);
    struct Projection {
        const char* name;
        std::int64_t rows, columns;
    };
    const Projection projections[] = {
        {"self_attn.q_proj", queries, hidden},      {"self_attn.k_proj", keys, hidden},
        {"self_attn.v_proj", keys, hidden},         {"self_attn.o_proj", hidden, queries},
        {"mlp.gate_proj", intermediate, hidden},    {"mlp.up_proj", intermediate, hidden},
        {"mlp.down_proj", hidden, intermediate},
    };
    for (int layer = 0; layer < int{c["num_hidden_layers"]}; ++layer) {
        const std::string prefix = "model.layers." + std::to_string(layer) + ".";
        tensors[prefix + "input_layernorm.weight"] = norm(hidden);
        tensors[prefix + "post_attention_layernorm.weight"] = norm(hidden);
        for (const Projection& p : projections) {
            addRandomPacked(tensors, prefix + p.name + ".weight", p.rows, p.columns,
                            std::sqrt(3.0f / static_cast<float>(p.columns)), state, options.bits);
        }
        if (options.attentionBiases) {
            tensors[prefix + "self_attn.q_proj.bias"] = randomVector(queries, -0.5f, 0.5f, state);
            tensors[prefix + "self_attn.k_proj.bias"] = randomVector(keys, -0.5f, 0.5f, state);
            tensors[prefix + "self_attn.v_proj.bias"] = randomVector(keys, -0.5f, 0.5f, state);
        }
        if (options.queryKeyNorms) {
            tensors[prefix + "self_attn.q_norm.weight"] = norm(headDim);
            tensors[prefix + "self_attn.k_norm.weight"] = norm(headDim);
        }
    }
    return tensors;
}

} // namespace lm::testing
