#pragma once

// Tiny random Gemma 4 towers for the tests: weights of any shape by checkpoint name, installed into a module in
// float32 or with every matrix that splits into groups of 64 packed at 4 bits (the values the module computes
// with come back dequantised), and the tolerances their reference computations are held to.

#include "Libraries/LM/tests/TinyCheckpoint.hpp"
#include "Libraries/NN/Module.hpp"
#include "Libraries/NN/Quantize.hpp"
#include "Libraries/NN/Quantized.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace lm::testing {

// A picture encoder of the 26B and 31B shape at a tiny size: patches of 8 × 8 pixels (192 values), grouped key and
// value heads, a position table of 8 places per axis.
inline nlohmann::json tinyGemma4VisionTower() {
    return {{"model_type", "gemma4_vision"}, {"hidden_size", 64},   {"intermediate_size", 128},
            {"num_hidden_layers", 2},        {"num_attention_heads", 4}, {"num_key_value_heads", 2},
            {"head_dim", 16},                {"patch_size", 8},     {"pooling_kernel_size", 3},
            {"position_embedding_size", 8},  {"rms_norm_eps", 1e-6}, {"rope_parameters", {{"rope_theta", 100.0}}},
            {"standardize", true},           {"use_clipped_linears", false},
            {"hidden_activation", "gelu_pytorch_tanh"}};
}

// Its weights ("vision_tower.…") and the projection into a language model `textHiddenSize` wide ("embed_vision.…").
inline void addRandomGemma4VisionTower(RandomTensors& r, int textHiddenSize) {
    r.linear("vision_tower.patch_embedder.input_proj", 64, 192);
    r.add("vision_tower.patch_embedder.position_embedding_table", {2, 8, 64}, 0.0f, 0.5f);
    for (int layer = 0; layer < 2; ++layer) {
        const std::string p = "vision_tower.encoder.layers." + std::to_string(layer) + ".";
        for (const char* norm : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                                 "post_feedforward_layernorm"}) {
            r.norm(p + norm, 64);
        }
        r.linear(p + "self_attn.q_proj", 64, 64);
        r.linear(p + "self_attn.k_proj", 32, 64);
        r.linear(p + "self_attn.v_proj", 32, 64);
        r.linear(p + "self_attn.o_proj", 64, 64);
        r.norm(p + "self_attn.q_norm", 16);
        r.norm(p + "self_attn.k_norm", 16);
        r.linear(p + "mlp.gate_proj", 128, 64);
        r.linear(p + "mlp.up_proj", 128, 64);
        r.linear(p + "mlp.down_proj", 64, 128);
    }
    r.add("vision_tower.std_bias", {64}, 0.0f, 0.3f);
    r.add("vision_tower.std_scale", {64}, 1.0f, 0.2f);
    r.linear("embed_vision.embedding_projection", textHiddenSize, 64);
}

// The encoder-free picture embedder of the 12B shape at a tiny size: model patches of 8 × 8 pixels, one soft token
// each.
inline nlohmann::json tinyGemma4VisionEmbedder() {
    return {{"model_type", "gemma4_unified_vision"}, {"hidden_size", 64}, {"patch_size", 4},
            {"pooling_kernel_size", 2}, {"model_patch_size", 8}, {"position_embedding_size", 8},
            {"layer_norm_eps", 1e-5}, {"rms_norm_eps", 1e-6}};
}

// Its weights ("vision_embedder.…") and projection ("embed_vision.…"); `patchValues` = model_patch_size² · 3.
inline void addRandomGemma4VisionEmbedder(RandomTensors& r, int textHiddenSize, int patchValues = 192) {
    r.norm("vision_embedder.patch_ln1", patchValues, true);
    r.linear("vision_embedder.patch_dense", 64, patchValues, true);
    r.norm("vision_embedder.patch_ln2", 64, true);
    r.add("vision_embedder.pos_embedding", {2, 8, 64}, 0.0f, 0.5f);
    r.norm("vision_embedder.pos_norm", 64, true);
    r.linear("embed_vision.embedding_projection", textHiddenSize, 64);
}

// The packed form of a matrix, its values replaced by the dequantised ones the model computes with.
inline tensor::QuantizedArrays packFourBit(HostTensor& t) {
    const tensor::QuantizedArrays packed = tensor::quantize(tensor::Array(t.values, t.shape), 64, 4);
    t.values = unpackFourBit(packed, t.shape[0], t.shape[1]);
    return packed;
}

// The tensors as a checkpoint stores them, under `storedPrefix` + name. With `fourBit` every linear weight whose
// rows split into groups of 64 is packed.
inline std::map<std::string, tensor::Array> checkpointTensors(HostTensors& tensors, bool fourBit,
                                                              const std::string& storedPrefix) {
    std::map<std::string, tensor::Array> stored;
    for (auto& [name, t] : tensors) {
        if (fourBit && t.shape.size() == 2 && t.shape[1] % 64 == 0 && name.ends_with(".weight")) {
            const std::string base = storedPrefix + name.substr(0, name.size() - std::string(".weight").size());
            const tensor::QuantizedArrays packed = packFourBit(t);
            stored[base + ".weight"] = packed.weight;
            stored[base + ".scales"] = packed.scales;
            stored[base + ".biases"] = *packed.biases;
        } else {
            stored[storedPrefix + name] = tensor::Array(t.values, t.shape);
        }
    }
    return stored;
}

// Installs `tensors` under `prefix` into `module` as a checkpoint would. With `fourBit` the linear layers whose rows
// split into groups of 64 are packed (affine, 4 bits) and their entries in `tensors` take the dequantised values.
inline void installTensors(nn::Module& module, HostTensors& tensors, bool fourBit, const std::string& prefix = "") {
    if (fourBit) {
        nn::quantize(module, 64, 4);
    }
    std::vector<std::pair<std::string, tensor::Array>> stored;
    for (auto& [name, t] : tensors) {
        if (!name.starts_with(prefix)) {
            continue;
        }
        stored.emplace_back(name.substr(prefix.size()), tensor::Array(t.values, t.shape));
    }
    if (fourBit) {
        for (const auto& [path, layer] : module.namedModules()) {
            if (!dynamic_cast<const nn::Quantized*>(layer.get())) {
                continue;
            }
            const tensor::QuantizedArrays packed = packFourBit(tensors.at(prefix + path + ".weight"));
            std::erase_if(stored, [&](const auto& entry) { return entry.first == path + ".weight"; });
            stored.emplace_back(path + ".weight", packed.weight);
            stored.emplace_back(path + ".scales", packed.scales);
            stored.emplace_back(path + ".biases", *packed.biases);
        }
    }
    module.update(nn::ModuleParameters::unflattened(stored), nn::VerifyUpdate::all);
}

// The projection into the language model: RMS norm without a scale, then `layer`.embedding_projection.
inline Vector plainSoftTokenProjection(const HostTensors& w, const Vector& x, const std::string& layer, double eps) {
    return plainLinear(w, plainRMSNorm(w, x, "", eps), layer + ".embedding_projection");
}

// Computed rows against reference rows: the largest difference stays below `relativeTolerance` of the largest
// reference magnitude (4-bit products also round their activations to 8 bits, so they get a wider tolerance).
inline void expectRowsNear(const tensor::Array& computed, const std::vector<Vector>& reference, double relativeTolerance) {
    ASSERT_EQ(computed.ndim(), 2);
    ASSERT_EQ(computed.dim(0), static_cast<std::int64_t>(reference.size()));
    const std::vector<float> values = tensor::astype(computed, tensor::Dtype::float32).toVector<float>();
    const auto width = static_cast<std::size_t>(computed.dim(1));
    double largest = 0, worst = 0;
    std::size_t worstIndex = 0;
    for (std::size_t r = 0; r < reference.size(); ++r) {
        ASSERT_EQ(reference[r].size(), width);
        for (std::size_t c = 0; c < width; ++c) {
            largest = std::max(largest, std::abs(reference[r][c]));
            const double difference = std::abs(values[r * width + c] - reference[r][c]);
            if (difference > worst) {
                worst = difference;
                worstIndex = r * width + c;
            }
        }
    }
    EXPECT_LT(worst, relativeTolerance * largest) << "row " << worstIndex / width << ", column " << worstIndex % width;
}

// Tolerances of the tower tests, relative to the largest reference magnitude.
inline double towerTolerance(bool fourBit) { return fourBit ? 3e-2 : 5e-4; }

} // namespace lm::testing
