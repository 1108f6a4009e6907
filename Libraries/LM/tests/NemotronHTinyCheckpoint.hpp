/*
 * Builds a small hybrid model on disk for tests and keeps the matching numbers in memory. One
 * struct holds the dimensions, and both the JSON configuration and the random tensors are derived
 * from it, so the two agree on every shape. The tensors are generated first under per-expert
 * names, then handed to the writer, which saves them as they are or packs them to 4 bits. Packing
 * loses precision, so the writer overwrites the caller's tensors with the unpacked values; a
 * reference computation must therefore read them after the write, not before.
 */
#pragma once

// Tiny random-weight Nemotron-H checkpoints written into a model folder: config.json, model.safetensors and a
// tokenizer, in float (Hugging Face names: one matrix per expert, conv1d [channels, 1, kernel]) or packed 4-bit
// (converted names: experts stacked into switch_mlp, conv1d [channels, kernel, 1]). The values the model should
// compute with come back for a reference computation.

#include "Libraries/LM/tests/TinyCheckpoint.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

namespace lm::testing {

// Every layer kind, two attention layers, a routed layer whose expert groups decide the choice.
struct TinyNemotron {
    // One character per layer: M is a state-space mixer, * attention, E routed experts, and any
    // other character, here -, a plain MLP. The string's length is also the layer count, so the
    // default gives 8 layers with E at indices 2 and 5.
    std::string pattern = "M*EM-E*M";
    // Packing works in groups of 64 values, so the column count of each packed matrix should stay
    // a multiple of 64. The defaults do: hidden 64, inner() 4 * 16 = 64, heads * headDim 4 * 16 =
    // 64, and the intermediate widths 128, 64 and 64.
    int hidden = 64, vocabulary = 96;
    int heads = 4, keyValueHeads = 2, headDim = 16;
    int mambaHeads = 4, mambaHeadDim = 16, stateSize = 8, groups = 2, kernel = 4, chunkSize = 3;
    int intermediate = 128, experts = 8, topK = 2, moeIntermediate = 64, sharedIntermediate = 64;
    // The 8 experts split into 2 groups of 4, and topK must fit in the selected groups: 2 experts
    // out of the one chosen group of 4.
    int expertGroups = 2, selectedGroups = 1;
    double routedScaling = 2.5, eps = 1e-5;

    int inner() const { return mambaHeads * mambaHeadDim; }
    // Width that goes through the convolution: the inner state plus two stateSize vectors per
    // group, 64 + 2 * 2 * 8 = 96 by default.
    int channels() const { return inner() + 2 * groups * stateSize; }

    // The end-of-sequence id is fixed at 95, the last id of the default vocabulary of 96, so a
    // smaller vocabulary would leave it out of range.
    nlohmann::json configuration() const {
        return {{"model_type", "nemotron_h"},     {"architectures", {"NemotronHForCausalLM"}},
                {"vocab_size", vocabulary},       {"hidden_size", hidden},
                {"num_hidden_layers", static_cast<int>(pattern.size())},
                {"hybrid_override_pattern", pattern},
                {"num_attention_heads", heads},   {"num_key_value_heads", keyValueHeads},
                {"head_dim", headDim},            {"attention_bias", false},
                {"mamba_num_heads", mambaHeads},  {"mamba_head_dim", mambaHeadDim},
                {"ssm_state_size", stateSize},    {"n_groups", groups},
                {"conv_kernel", kernel},          {"use_conv_bias", true},
                {"mamba_proj_bias", false},       {"chunk_size", chunkSize},
                {"mamba_hidden_act", "silu"},     {"mlp_hidden_act", "relu2"},
                {"intermediate_size", intermediate}, {"mlp_bias", false},
                {"n_routed_experts", experts},    {"num_experts_per_tok", topK},
                {"moe_intermediate_size", moeIntermediate},
                {"moe_shared_expert_intermediate_size", sharedIntermediate},
                {"n_shared_experts", 1},          {"n_group", expertGroups},
                {"topk_group", selectedGroups},   {"routed_scaling_factor", routedScaling},
                {"norm_topk_prob", true},         {"moe_latent_size", nullptr},
                {"layer_norm_epsilon", eps},      {"tie_word_embeddings", false},
                {"max_position_embeddings", 128}, {"eos_token_id", 95}};
    }
};

inline std::string layerPrefix(int layer) { return "backbone.layers." + std::to_string(layer) + "."; }
// Both the packing step and the write-back look experts up by this name, so it must match the
// names randomNemotronTensors builds for them.
inline std::string expertName(int layer, int expert, const char* projection) {
    return layerPrefix(layer) + "mixer.experts." + std::to_string(expert) + "." + projection + ".weight";
}

// Values as Hugging Face checkpoints name them (one matrix per expert, conv1d [channels, 1, kernel]).
inline HostTensors randomNemotronTensors(const TinyNemotron& f, std::uint32_t seed) {
    RandomTensors r(seed);
    r.add("backbone.embeddings.weight", {f.vocabulary, f.hidden}, 0.0f, 1.0f);
    for (int i = 0; i < static_cast<int>(f.pattern.size()); ++i) {
        const std::string p = layerPrefix(i), m = p + "mixer.";
        r.norm(p + "norm", f.hidden);
        switch (f.pattern[static_cast<std::size_t>(i)]) {
        case 'M':
            // The output holds a gate of inner() values, the channels() values for the
            // convolution, and one step size per head: 64 + 96 + 4 = 164 rows by default.
            r.linear(m + "in_proj", 2 * f.inner() + 2 * f.groups * f.stateSize + f.mambaHeads, f.hidden);
            r.add(m + "conv1d.weight", {f.channels(), 1, f.kernel}, 0.0f, 0.5f);
            r.add(m + "conv1d.bias", {f.channels()}, 0.0f, 0.1f);
            r.add(m + "A_log", {f.mambaHeads}, 0.0f, 0.5f);
            r.add(m + "D", {f.mambaHeads}, 1.0f, 0.2f);
            r.add(m + "dt_bias", {f.mambaHeads}, -1.0f, 0.5f);
            r.norm(m + "norm", f.inner());
            r.linear(m + "out_proj", f.hidden, f.inner());
            break;
        case '*':
            r.linear(m + "q_proj", f.heads * f.headDim, f.hidden);
            r.linear(m + "k_proj", f.keyValueHeads * f.headDim, f.hidden);
            r.linear(m + "v_proj", f.keyValueHeads * f.headDim, f.hidden);
            r.linear(m + "o_proj", f.hidden, f.heads * f.headDim);
            break;
        case 'E':
            r.add(m + "gate.weight", {f.experts, f.hidden}, 0.0f, 0.3f);
            r.add(m + "gate.e_score_correction_bias", {f.experts}, 0.0f, 0.1f);
            for (int e = 0; e < f.experts; ++e) {
                const std::string expert = m + "experts." + std::to_string(e) + ".";
                r.linear(expert + "up_proj", f.moeIntermediate, f.hidden);
                r.linear(expert + "down_proj", f.hidden, f.moeIntermediate);
            }
            r.linear(m + "shared_experts.up_proj", f.sharedIntermediate, f.hidden);
            r.linear(m + "shared_experts.down_proj", f.hidden, f.sharedIntermediate);
            break;
        default: r.linear(m + "up_proj", f.intermediate, f.hidden); r.linear(m + "down_proj", f.hidden, f.intermediate);
        }
    }
    r.norm("backbone.norm_f", f.hidden);
    r.linear("lm_head", f.vocabulary, f.hidden);
    // The tensors are a member of a local object, which a plain return would copy, hence the
    // explicit move.
    return std::move(r.tensors);
}

// Float: as Hugging Face stores it, with a multi-token-prediction tensor the family drops. 4-bit: as converted
// checkpoints store it (experts stacked into switch_mlp, conv1d [channels, kernel, 1]), every matrix but the
// router packed; `tensors` then holds the dequantised values.
inline void writeNemotronCheckpoint(const std::filesystem::path& directory, const TinyNemotron& f, HostTensors& tensors,
                                   bool fourBit, bool bfloat16Scales = false) {
    nlohmann::json configuration = f.configuration();
    std::map<std::string, tensor::Array> stored;
    // Quantises one array, stores its weight, scales and biases under the base name, and returns
    // the values those parts decode to, flattened in row order. The group size and bit count here
    // must equal those written to the configuration below.
    const auto pack = [&](const std::string& base, const tensor::Array& array) {
        tensor::QuantizedArrays packed = tensor::quantize(array, 64, 4);
        if (bfloat16Scales) {
            // Stored as bfloat16; the model computes with the rounded values.
            stored[base + ".scales"] = tensor::astype(packed.scales, tensor::Dtype::bfloat16);
            stored[base + ".biases"] = tensor::astype(*packed.biases, tensor::Dtype::bfloat16);
            // Widening the rounded values back to float32 makes the unpacking below use exactly
            // what was stored, rather than the more precise originals.
            packed.scales = tensor::astype(stored[base + ".scales"], tensor::Dtype::float32);
            packed.biases = tensor::astype(stored[base + ".biases"], tensor::Dtype::float32);
        } else {
            stored[base + ".scales"] = packed.scales;
            stored[base + ".biases"] = *packed.biases;
        }
        stored[base + ".weight"] = packed.weight;
        const std::int64_t columns = array.dim(-1);
        // Leading dimensions fold into rows, so a stack of shape {8, 64, 64} unpacks as 512 rows
        // of 64 columns.
        return lm::testing::unpackFourBit(packed, array.size() / columns, columns);
    };
    if (!fourBit) {
        for (const auto& [name, t] : tensors) {
            stored[name] = tensor::Array(t.values, t.shape);
        }
        // Goes into the stored map only, so the caller's tensors never contain it.
        stored["mtp.layers.0.norm.weight"] = tensor::Array(std::vector<float>(4, 1.0f), {4});
    } else {
        for (auto& [name, t] : tensors) {
            // Individual experts are left for the stacking loop below. The leading dot matters:
            // shared_experts has an underscore before "experts", so it doesn't match and is packed
            // here like other matrices.
            if (name.find(".experts.") != std::string::npos) {
                continue;
            }
            const bool packable = t.shape.size() == 2 && name.find("gate.") == std::string::npos;
            if (!packable) {
                tensor::Shape shape = t.shape;
                if (name.ends_with("conv1d.weight")) {
                    // The middle dimension is 1, so {96, 1, 4} becomes {96, 4, 1} with the values
                    // in the same order and no transposing.
                    shape = {t.shape[0], t.shape[2], 1};
                }
                stored[name] = tensor::Array(t.values, shape);
                continue;
            }
            // Dropping the 7 characters of ".weight" gives the base name to which pack adds its
            // three suffixes. Only values change, not keys, so the map can be updated while it is
            // iterated.
            t.values = pack(name.substr(0, name.size() - 7), tensor::Array(t.values, t.shape));
        }
        for (int i = 0; i < static_cast<int>(f.pattern.size()); ++i) {
            if (f.pattern[static_cast<std::size_t>(i)] != 'E') {
                continue;
            }
            // In the stacked layout, up_proj is named fc1 and down_proj fc2.
            for (const auto& [projection, fc] : {std::pair{"up_proj", "fc1"}, std::pair{"down_proj", "fc2"}}) {
                std::vector<float> all;
                tensor::Shape one = tensors.at(expertName(i, 0, projection)).shape;
                // Experts are appended in index order, because the position along the first axis
                // of the stack is the expert's number.
                for (int e = 0; e < f.experts; ++e) {
                    const auto& v = tensors.at(expertName(i, e, projection)).values;
                    all.insert(all.end(), v.begin(), v.end());
                }
                const std::vector<float> values = pack(layerPrefix(i) + "mixer.switch_mlp." + fc,
                                                       tensor::Array(all, {f.experts, one[0], one[1]}));
                // Splits the decoded stack back into equal slices, one per expert: 8 * 64 * 64 =
                // 32768 values give 4096 each, and expert 2 takes 8192 up to 12288.
                const std::size_t size = values.size() / static_cast<std::size_t>(f.experts);
                for (int e = 0; e < f.experts; ++e) {
                    tensors[expertName(i, e, projection)].values.assign(values.begin() + e * size,
                                                                         values.begin() + (e + 1) * size);
                }
            }
        }
        // Added only for packed weights and before the configuration is written, so a float
        // checkpoint has no quantization entry.
        configuration["quantization"] = {{"group_size", 64}, {"bits", 4}};
    }
    lm::testing::writeJSON(directory / "config.json", configuration);
    tensor::saveSafetensors(directory / "model.safetensors", stored);
    lm::testing::writeTinyTokenizer(directory);
}

} // namespace lm::testing
