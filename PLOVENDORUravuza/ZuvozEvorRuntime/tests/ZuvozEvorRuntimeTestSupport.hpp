#pragma once

// A small but complete folder of the alternative (community) checkpoint, written by the tests: config.json
// with its vision tower and per-layer gate packings, the text model's global tensors and four decoder layers
// (4-bit, groups of 32) and a two-block vision tower, random values of the real layouts, the index, a tokenizer
// and the preprocessor configurations. The acceptance rules admit exactly its sizes. The benchmarks write
// wider text models with it (`shape` edits the text configuration before any tensor is drawn). In the standard
// format the same model is stored as the standard checkpoint stores it: its own names and model type, norm
// weights plus one, each mixer's block-inject rows under its input-mix rows, a flat patch kernel, and no
// per-layer n-gram tables (the standard loader takes no layer of them here).

#include "Libraries/LM/tests/ModelFolderTestSupport.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpDecoderLayer.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGlobalTextModel.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/CheckpointTestSupport.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/Qwen4ExpVisionEncoder44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/VoviduZuvozEvorRuntime42.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/Qwen4ExpWeightSanitizer.hpp"

#include <algorithm>
#include <string>

namespace ploven::zuvozEvorRuntimeTest {

using tensor::Array;

inline Json tinyVisionConfigJSON() {
    return Json{{"hidden_size", 32},      {"intermediate_size", 64}, {"depth", 2},
                {"num_heads", 2},         {"patch_size", 16},        {"spatial_merge_size", 2},
                {"temporal_patch_size", 2}, {"out_hidden_size", 64}, {"num_position_embeddings", 2304},
                {"in_channels", 3}};
}

inline Qwen4ExpVisionConfiguration tinyVisionConfiguration() {
    return decodeJSON<Qwen4ExpVisionConfiguration>(tinyVisionConfigJSON());
}

// The pinned model's text widths (with fewer layers), for the benchmarks' checkpoints.
inline void realTextWidths(Json& text) {
    text["hidden_size"] = 2048;
    text["num_attention_heads"] = 16;
    text["num_key_value_heads"] = 2;
    text["head_dim"] = 128;
    text["linear_num_key_heads"] = 16;
    text["linear_num_value_heads"] = 32;
    text["linear_key_head_dim"] = 128;
    text["linear_value_head_dim"] = 128;
    text["num_experts"] = 32;
    text["num_experts_per_tok"] = 8;
    text["moe_intermediate_size"] = 512;
    text["shared_expert_intermediate_size"] = 512;
    text["indexer_budget"] = 2048;
    text["indexer_n_heads"] = 16;
    text["hc_lowrank"] = 32;
    text["heads_per_ngram"] = 8;
    text["ple_embed_dim"] = 512;
    text["ngram_vocab_size_base"] = 4096;
    text["vocab_size"] = 248320;
    text["max_position_embeddings"] = 4096;
}

struct TinyCheckpoint {
    enum class Format { community, standard };

    Format format;
    Json config;
    checkpointTest::CheckpointFolder folder;
    Qwen4ExpApprovedDigests digests;
    std::map<std::string, Array> visionTensors;

    static constexpr const char* textShard = "model-00001-of-00002.safetensors";
    static constexpr const char* visionShard = "model-00002-of-00002.safetensors";

    // `change` edits the files' contents before they are written.
    explicit TinyCheckpoint(const std::function<void(TinyCheckpoint&)>& change = {},
                            const std::function<void(Json& textConfig)>& shape = {}, Format format = Format::community)
        : format(format) {
        const bool standard = format == Format::standard;
        config = configJSON(shape, format);
        const std::int64_t layers = config["text_config"]["num_hidden_layers"].get<std::int64_t>();
        const Qwen4ExpConfiguration c = decodeJSON<Qwen4ExpConfiguration>(config);
        const auto spec = Qwen4ExpQuantizationSpec::modelWide(c.quantization);
        const Qwen4ExpGlobalTextModel global(c.textConfiguration, spec);
        for (const auto& [name, value] : stored(checkpointTest::randomParameters(global, "", 11))) {
            const bool head = name.rfind("lm_head.", 0) == 0;
            folder.add(textShard, {{(head ? headPrefix() : modelPrefix()) + name, value}});
        }
        for (std::int64_t layer = 0; layer < layers; ++layer) {
            Qwen4ExpDecoderLayer::Options options;
            options.quantization = spec;
            options.expertsQuantization = spec;
            options.standardQwen4 = standard;
            const auto& ple = c.textConfiguration.pleLayerIDs;
            if (std::find(ple.begin(), ple.end(), layer + 1) != ple.end()) options.pleLayerIndex = 0;
            const Qwen4ExpDecoderLayer layout(c.textConfiguration, layer, options);
            std::map<std::string, Array> own;
            for (const auto& [name, value] : layout.parameters().flattened()) own.emplace(name, value);
            std::map<std::string, Array> drawn =
                checkpointTest::randomParameters(layout, "", 100 * static_cast<std::uint64_t>(layer + 1));
            for (auto& [name, value] : drawn) {
                if (isBookkeeping(name)) value = own.at(name);
            }
            for (const auto& [name, value] : stored(std::move(drawn))) {
                folder.add(textShard, {{modelPrefix() + "layers." + std::to_string(layer) + "." + name, value}});
            }
        }
        const Qwen4ExpVisionEncoder44 tower(tinyVisionConfiguration());
        for (auto [name, value] : checkpointTest::randomParameters(tower, "", 900)) {
            value = tensor::astype(value, tensor::Dtype::float32) * 0.2;
            if (name == "patch_embed.proj.weight") {
                value = tensor::transpose(value, {0, 4, 1, 2, 3});
                if (standard) value = tensor::reshape(value, {value.dim(0), -1});
            }
            const std::string kept = name == "pos_embed" ? "pos_embed.weight" : name;
            visionTensors.emplace((standard ? "model.vision_tower." : "vision_tower.") + kept, value);
        }
        folder.add(visionShard, visionTensors);
        lm::testing::writeTinyTokenizer(folder.path());
        for (const char* file : {"preprocessor_config.json", "video_preprocessor_config.json"}) {
            hybridModelTest::writeText(folder.path() / file, preprocessorJSON().dump());
        }
        if (change) change(*this);
        digests = folder.write(config);
    }

    // config.json of the folder `shape` draws.
    static Json configJSON(const std::function<void(Json& textConfig)>& shape = {}, Format format = Format::community) {
        const bool standard = format == Format::standard;
        Json config = hybridModelTest::smallConfigJSON(standard);
        config["text_config"]["max_position_embeddings"] = 320;
        if (standard) {
            config["architectures"] = {"Qwen4MoeForConditionalGeneration"};
            config["text_config"]["ple_layer_ids"] = Json::array();
        }
        if (shape) shape(config["text_config"]);
        config["vision_config"] = tinyVisionConfigJSON();
        if (standard) return config;
        const std::int64_t layers = config["text_config"]["num_hidden_layers"].get<std::int64_t>();
        for (std::int64_t layer = 0; layer < layers; ++layer) {
            for (const char* suffix : {"gate", "shared_expert_gate"}) {
                config["quantization"]["language_model.model.layers." + std::to_string(layer) + ".mlp." + suffix] =
                    Json{{"bits", 8}, {"group_size", 64}, {"mode", "affine"}};
            }
        }
        return config;
    }

    static Json preprocessorJSON() {
        return Json{{"size", {{"shortest_edge", 1024}, {"longest_edge", 65536}}},
                    {"patch_size", 16},
                    {"merge_size", 2},
                    {"temporal_patch_size", 2},
                    {"image_mean", {0.5, 0.5, 0.5}},
                    {"image_std", {0.5, 0.5, 0.5}}};
    }

    // Small float values keep the hidden state of a few layers in range; packed words stay as drawn.
    static Array scaled(const Array& value) {
        return tensor::isFloating(value.dtype()) ? tensor::astype(value * 0.2, value.dtype()) : value;
    }

    // The n-gram embedding's bookkeeping is its own, not a weight.
    static bool isBookkeeping(const std::string& name) {
        return name.find("layer_multipliers") != std::string::npos || name.find("ngram_heads_") != std::string::npos;
    }

    std::string modelPrefix() const { return format == Format::standard ? "model." : "language_model.model."; }
    std::string headPrefix() const { return format == Format::standard ? "" : "language_model."; }

    // Drawn parameters (model names) as this format stores them.
    std::map<std::string, Array> stored(std::map<std::string, Array> parameters) const {
        for (auto& [name, value] : parameters) {
            if (!isBookkeeping(name)) value = scaled(value);
        }
        if (format == Format::community) return parameters;
        for (auto& [name, value] : parameters) {
            if (Qwen4ExpWeightSanitizer::isShiftedZeroCenteredNormKey(name)) {
                value = tensor::add(tensor::astype(value, tensor::Dtype::float32), Array(1.0f));
            }
        }
        for (const std::string mixer : {"attn_hyper_connection.", "mlp_hyper_connection."}) {
            for (const std::string suffix : {"weight", "scales", "biases"}) {
                const auto inject = parameters.find(mixer + "block_inject_weight." + suffix);
                if (inject == parameters.end()) continue;
                Array& down = parameters.at(mixer + "input_mix_weight_down." + suffix);
                down = tensor::concatenate({down, inject->second}, 0);
                parameters.erase(inject);
            }
        }
        return parameters;
    }

    // Exactly the folder's own sizes.
    VoviduZuvozEvorRuntime42::Acceptance acceptance() const { return acceptance(config, digests); }
    // Exactly the sizes of `config`, with the files `digests` approve.
    static VoviduZuvozEvorRuntime42::Acceptance acceptance(const Json& config, const Qwen4ExpApprovedDigests& digests) {
        const Json& text = config["text_config"];
        const auto size = [&](const char* key) { return text[key].get<std::int64_t>(); };
        const auto pleLayerIDs = text["ple_layer_ids"].get<std::vector<std::int64_t>>();
        return {.rules = VoviduZuvozEvorCheckpointRules42{.numHiddenLayers = size("num_hidden_layers"),
                                                          .hiddenSize = size("hidden_size"),
                                                          .numExperts = size("num_experts"),
                                                          .numExpertsPerToken = size("num_experts_per_tok"),
                                                          .pleLayerIDs = pleLayerIDs,
                                                          .headsPerNgram = std::nullopt,
                                                          .vocabSize = size("vocab_size"),
                                                          .quantizationBits = 4,
                                                          .quantizationGroupSize = 32},
                .visionRules = Qwen4ExpVisionTowerRules44{.hiddenSize = 32, .depth = 2, .outHiddenSize = 64},
                .digests = digests};
    }

    std::unique_ptr<VoviduZuvozEvorRuntime42> runtime() const {
        return std::make_unique<VoviduZuvozEvorRuntime42>(folder.path(), format == Format::standard, acceptance());
    }

    std::unique_ptr<VoviduZuvozEvorRuntime42> residentRuntime() const {
        auto r = runtime();
        r->loadResidentLayers({}, {}, {});
        return r;
    }
};

// One folder for every test that only reads it: writing and loading it is the slow part.
inline const TinyCheckpoint& sharedCheckpoint() {
    static const TinyCheckpoint instance;
    return instance;
}

// The runtime's refusal of `run`, or nothing when it runs.
inline std::optional<VoviduZuvozEvorRuntimeError42::Code> runtimeError(const std::function<void()>& run) {
    try {
        run();
    } catch (const VoviduZuvozEvorRuntimeError42& error) {
        return error.code();
    }
    return std::nullopt;
}

}  // namespace ploven::zuvozEvorRuntimeTest
