/*
 * Builds model folders with random weights and caches them on disk by model name and seed.
 * benchModelFolder() returns a finished folder or has writeFolder() make one, which runs the
 * model's tensor function twice: into a LayoutSink to learn each dtype and shape, then into a
 * FileSink that stores the values. The tensor function must therefore announce the same names and
 * shapes in both passes. activeWeightBytes() stands apart and works on a loaded model.
 */
#include "Libraries/LM/bench/BenchModelFolders.hpp"

#include "Libraries/NN/SwitchLayers.hpp"
#include "Libraries/Tensor/Allocator.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace lm::bench {
namespace {

namespace fs = std::filesystem;
using tensor::Array;

// The arguments are what differs between the two sizes; the intermediate size of 8192 and the 8
// key/value heads are shared. Both callers keep heads * headDim equal to hidden: 32 * 64 = 2048
// and 24 * 128 = 3072.
nlohmann::json llama32Configuration(int hidden, int layers, int heads, int headDim) {
    return {{"architectures", {"LlamaForCausalLM"}},
            {"attention_bias", false},
            {"bos_token_id", 128000},
            {"eos_token_id", {128001, 128008, 128009}},
            {"head_dim", headDim},
            {"hidden_act", "silu"},
            {"hidden_size", hidden},
            {"intermediate_size", 8192},
            {"max_position_embeddings", 131072},
            {"mlp_bias", false},
            {"model_type", "llama"},
            {"num_attention_heads", heads},
            {"num_hidden_layers", layers},
            {"num_key_value_heads", 8},
            {"rms_norm_eps", 1e-05},
            {"rope_scaling",
             {{"factor", 32.0},
              {"high_freq_factor", 4.0},
              {"low_freq_factor", 1.0},
              {"original_max_position_embeddings", 8192},
              {"rope_type", "llama3"}}},
            {"rope_theta", 500000.0},
            {"tie_word_embeddings", true},
            {"torch_dtype", "bfloat16"},
            {"vocab_size", 128256}};
}

void llamaTensors(const nlohmann::json& c, std::mt19937& random, TensorSink& tensors) {
    const std::int64_t hidden = c["hidden_size"], intermediate = c["intermediate_size"];
    const std::int64_t heads = c["num_attention_heads"], kvHeads = c["num_key_value_heads"], headDim = c["head_dim"];
    const std::int64_t layers = c["num_hidden_layers"], vocabulary = c["vocab_size"];
    // The "quantization" entry is not part of llama32Configuration(); writeFolder() adds it before
    // calling this.
    const int bits = c["quantization"]["bits"];
    const auto matrix = [&](const std::string& name, std::int64_t rows, std::int64_t columns) {
        // A uniform draw in ±limit has variance limit² / 3, so this limit gives 1 / columns and a
        // product over a row keeps roughly the scale of its input. For 2048 columns the limit is
        // about 0.038.
        addPackedMatrix(tensors, name, {rows, columns}, std::sqrt(3.0f / static_cast<float>(columns)), random, bits);
    };
    // No separate output matrix is added after the layers, in keeping with tie_word_embeddings in
    // the configuration.
    addPackedMatrix(tensors, "model.embed_tokens.weight", {vocabulary, hidden}, 1.0f, random, bits);
    for (std::int64_t i = 0; i < layers; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        addNorm(tensors, p + "input_layernorm.weight", hidden);
        addNorm(tensors, p + "post_attention_layernorm.weight", hidden);
        matrix(p + "self_attn.q_proj.weight", heads * headDim, hidden);
        matrix(p + "self_attn.k_proj.weight", kvHeads * headDim, hidden);
        matrix(p + "self_attn.v_proj.weight", kvHeads * headDim, hidden);
        matrix(p + "self_attn.o_proj.weight", hidden, heads * headDim);
        matrix(p + "mlp.gate_proj.weight", intermediate, hidden);
        matrix(p + "mlp.up_proj.weight", intermediate, hidden);
        matrix(p + "mlp.down_proj.weight", hidden, intermediate);
    }
    addNorm(tensors, "model.norm.weight", hidden);
}

// Records the layouts of the first pass.
class LayoutSink final : public TensorSink {
public:
    bool wantsValues() const override { return false; }
    // Norms arrive here as real arrays even in the layouts pass; just their dtype and shape are
    // kept.
    void add(const std::string& name, const Array& array) override { layouts[name] = {array.dtype(), array.shape()}; }
    void addLayout(const std::string& name, const tensor::SafetensorsLayout& layout) override {
        layouts[name] = layout;
    }

    std::map<std::string, tensor::SafetensorsLayout> layouts;
};

// Writes each tensor of the second pass to its place in the file.
class FileSink final : public TensorSink {
public:
    explicit FileSink(tensor::SafetensorsWriter& writer) : writer_(writer) {}
    bool wantsValues() const override { return true; }
    void add(const std::string& name, const Array& array) override { writer_.write(name, array); }
    // Nothing to do: addPackedMatrix() announces layouts only to a sink that wants no values.
    void addLayout(const std::string&, const tensor::SafetensorsLayout&) override {}

private:
    tensor::SafetensorsWriter& writer_;
};

void writeFolder(const fs::path& directory, const BenchModel& model, std::uint32_t seed) {
    nlohmann::json configuration = model.configuration;
    // Set before both passes, since the tensor functions read the bits from here; the group size
    // matches the 64 fixed in addPackedMatrix().
    configuration["quantization"] = {{"group_size", 64}, {"bits", model.bits}};
    configuration["quantization_config"] = configuration["quantization"];
    fs::create_directories(directory);
    std::ofstream(directory / "config.json") << configuration.dump(2);
    LayoutSink layouts;
    // Each pass gets its own generator from the same seed, so draws made in the first cannot shift
    // the values of the second.
    std::mt19937 layoutRandom(seed);
    model.tensors(configuration, layoutRandom, layouts);
    // The writer takes every layout up front, which is why the first pass has to be complete
    // before a value is written.
    tensor::SafetensorsWriter writer(directory / "model.safetensors", layouts.layouts, {{"format", "mlx"}});
    FileSink file(writer);
    std::mt19937 random(seed);
    model.tensors(configuration, random, file);
    writer.finish();
}

} // namespace

// Packed in row blocks, so that the float form of a large table never exists at once.
void addPackedMatrix(TensorSink& out, const std::string& name, tensor::Shape shape, float limit,
                     std::mt19937& random, int bits) {
    const std::int64_t columns = shape.back();
    // Cuts seven characters without looking at them, so name has to end in ".weight":
    // "model.norm.weight" would give "model.norm".
    const std::string base = name.substr(0, name.size() - std::string(".weight").size());
    if (!out.wantsValues()) {
        // 32 / bits codes to a 32-bit word, one scale and one bias to a group of 64.
        tensor::Shape words = shape, groups = shape;
        // For 2048 columns in 4 bits this is 2048 * 4 / 32 = 256 words, with 2048 / 64 = 32 groups
        // below. Columns should be a multiple of 64, or the divisions round down and the layout no
        // longer describes the whole row.
        words.back() = columns * bits / 32;
        groups.back() = columns / 64;
        out.addLayout(name, {tensor::Dtype::uint32, words});
        out.addLayout(base + ".scales", {tensor::Dtype::bfloat16, groups});
        out.addLayout(base + ".biases", {tensor::Dtype::bfloat16, groups});
        return;
    }
    // Leading axes are folded into one row count, so [8, 100, 64] is drawn as 800 rows of 64.
    std::int64_t rows = 1;
    for (std::size_t i = 0; i + 1 < shape.size(); ++i) {
        rows *= shape[i];
    }
    std::uniform_real_distribution<float> uniform(-limit, limit);
    // A block holds up to 16 Mi floats, 64 MiB. With 2048 columns that is 8192 rows, so a table of
    // 128256 rows takes 16 blocks, the last of 5376 rows. The lower bound of 1 keeps the loop
    // advancing for very wide rows.
    const std::int64_t blockRows = std::max<std::int64_t>(1, (std::int64_t{16} << 20) / columns);
    std::vector<Array> weights, scales, biases;
    for (std::int64_t row = 0; row < rows; row += blockRows) {
        const std::int64_t count = std::min(blockRows, rows - row);
        std::vector<float> values(static_cast<std::size_t>(count * columns));
        // Values are drawn in row order across blocks, so the block size does not change which
        // value lands where.
        for (float& value : values) {
            value = uniform(random);
        }
        const tensor::QuantizedArrays packed =
            tensor::quantize(tensor::astype(Array(values, {count, columns}), tensor::Dtype::bfloat16), 64, bits);
        weights.push_back(packed.weight);
        scales.push_back(packed.scales);
        biases.push_back(*packed.biases);
    }
    const auto joined = [&](const std::vector<Array>& parts) {
        tensor::Shape packedShape = shape;
        const Array all = tensor::concatenate(parts, 0);
        // The last axis comes from the packed result because it differs by part: 2048 columns in 4
        // bits become 256 for the weights and 32 for scales and biases. The leading axes return to
        // those of shape.
        packedShape.back() = all.dim(-1);
        return tensor::reshape(all, packedShape);
    };
    out.add(name, joined(weights));
    out.add(base + ".scales", joined(scales));
    out.add(base + ".biases", joined(biases));
}

// Draws nothing from the generator and calls add() in both passes, as the vector is small enough
// to build twice.
void addNorm(TensorSink& out, const std::string& name, std::int64_t size) {
    out.add(name, tensor::astype(Array(std::vector<float>(static_cast<std::size_t>(size), 1.0f), {size}),
                                 tensor::Dtype::bfloat16));
}

double activeWeightBytes(const LoadableModel& model, double chosenExpertShare) {
    double bytes = 0;
    for (const auto& [name, array] : model.parameters().flattened()) {
        bytes += static_cast<double>(array.nbytes());
    }
    // The total above counts expert layers in full, so the share not chosen is taken off again.
    // With 2 of 8 experts chosen the share is 0.25, and a layer of 800 bytes loses 600 and counts
    // 200.
    for (const auto& [path, module] : model.namedModules()) {
        if (dynamic_cast<const nn::SwitchLinear*>(module.get())) {
            for (const auto& [name, array] : module->parameters().flattened()) {
                bytes -= (1 - chosenExpertShare) * static_cast<double>(array.nbytes());
            }
        }
    }
    return bytes;
}

BenchModel llama32OneB(int bits) {
    // The bits are part of the name, and so of the cache folder, which keeps the 4-bit and 8-bit
    // folders apart.
    return {"llama-1b-" + std::to_string(bits) + "bit", llama32Configuration(2048, 16, 32, 64), llamaTensors, {}, false, bits};
}
BenchModel llama32ThreeB(int bits) {
    return {"llama-3b-" + std::to_string(bits) + "bit", llama32Configuration(3072, 28, 24, 128), llamaTensors, {}, false, bits};
}

fs::path benchModelCache() {
    // An empty variable counts as unset, and the same holds for HOME below, which falls back to
    // /tmp.
    if (const char* override = std::getenv("PLOVEN_BENCH_MODELS"); override && *override) {
        return override;
    }
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".cache" / "ploven-bench-models";
}

fs::path benchModelFolder(const BenchModel& model, std::uint32_t seed) {
    const fs::path folder = benchModelCache() / (model.name + "-seed" + std::to_string(seed));
    // The two files' presence is the whole test. After a change to a model's configuration or
    // tensor function, a folder of the same name and seed is still reused until it is deleted.
    if (fs::exists(folder / "model.safetensors") && fs::exists(folder / "config.json")) {
        return folder;
    }
    // A sibling of the final folder, so the rename stays within one directory. Leftovers of an
    // interrupted run are removed first.
    const fs::path temporary = folder.string() + ".partial";
    fs::remove_all(temporary);
    std::fprintf(stderr, "Writing %s ...\n", folder.c_str());
    writeFolder(temporary, model, seed);
    // The written tensors' buffers go back to the system, not to the child processes' budget.
    tensor::clearCache();
    // A rename onto a directory that is not empty fails, so an incomplete folder under the final
    // name has to go. Renaming last means that name appears only after writeFolder() has returned.
    fs::remove_all(folder);
    fs::rename(temporary, folder);
    return folder;
}

} // namespace lm::bench
