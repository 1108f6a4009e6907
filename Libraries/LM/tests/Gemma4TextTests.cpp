#include "Libraries/LM/Loading/ModelLoader.hpp"
#include "Libraries/LM/Loading/ModelLoadingError.hpp"
#include "Libraries/LM/Models/Gemma4Text.hpp"
#include "Libraries/LM/RotatingKVCache.hpp"
#include "Libraries/LM/tests/Gemma4TextCheckpoint.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace lm::gemma4TextTests {

using lm::testing::Gemma4Reference;
using lm::testing::HostTensors;
using Vector = std::vector<double>;

using Loaded = lm::testing::LoadedCheckpoint<Gemma4TextModel>;

// The dense model is stored as multimodal checkpoints name it (with a vision tensor to drop), the experts model
// under "language_model.model.".
std::unique_ptr<Loaded> load(const nlohmann::json& text, bool fourBit) {
    auto loaded = std::make_unique<Loaded>();
    loaded->tensors = lm::testing::randomGemma4Tensors(lm::testing::Gemma4Shape(text), 11);
    const bool experts = text["enable_moe_block"];
    const std::map<std::string, tensor::Array> extra = {
        {"model.vision_tower.patch_embedder.weight", tensor::Array(std::vector<float>(6, 1.0f), {2, 3})}};
    lm::testing::writeGemma4Checkpoint(loaded->folder.path(), text, loaded->tensors, fourBit,
                                       experts ? "language_model.model." : "model.language_model.", extra);
    loaded->model = std::dynamic_pointer_cast<Gemma4TextModel>(loadModel(loaded->folder.path()));
    return loaded;
}

// Ids 90 … 95 lie past the per-layer table and get no per-layer token part.
const std::vector<int> sequence = {3, 17, 42, 8, 93, 5, 60, 30, 71};

LMInput::Text tokens(std::size_t start, std::size_t stop) {
    return {tensor::Array(std::vector<int>(sequence.begin() + std::ptrdiff_t(start), sequence.begin() + std::ptrdiff_t(stop)),
                          {1, std::int64_t(stop - start)})};
}

// Logits [1, L, V] of positions start … against the reference, relative to each position's largest logit: packed
// products round activations to int8 blocks (about 0.4 % a product), through six layers of a dozen products and
// the per-layer inputs, which leaves the reversed sequence's last position 10.5 % off, decoded token by token or
// prefilled; float products only sum in another order.
void expectLogits(const Array& logits, const std::vector<Vector>& reference, std::size_t start, bool fourBit) {
    const std::vector<float> values = tensor::astype(logits, tensor::Dtype::float32).toVector<float>();
    const auto vocabulary = std::size_t(logits.dim(2));
    for (std::size_t t = 0; t < std::size_t(logits.dim(1)); ++t) {
        double worst = 0, largest = 1;
        for (std::size_t v = 0; v < vocabulary; ++v) {
            const double expected = reference[start + t][v];
            worst = std::max(worst, std::abs(values[t * vocabulary + v] - expected));
            largest = std::max(largest, std::abs(expected));
        }
        EXPECT_LT(worst, (fourBit ? 0.15 : 1e-4) * largest) << "position " << start + t;
    }
}

struct Case {
    const char* name;
    nlohmann::json (*configuration)();
    bool fourBit;
};

const Case cases[] = {{"dense float", lm::testing::tinyGemma4Dense, false},
                      {"dense 4-bit", lm::testing::tinyGemma4Dense, true},
                      {"experts float", lm::testing::tinyGemma4Experts, false},
                      {"experts 4-bit", lm::testing::tinyGemma4Experts, true}};

void forEachCase(const std::function<void(const Case&, Gemma4TextModel&, const std::vector<Vector>&,
                                          const Gemma4Reference&)>& check) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto loaded = load(c.configuration(), c.fourBit);
        ASSERT_TRUE(loaded->model);
        const Gemma4Reference reference(c.configuration(), loaded->tensors);
        check(c, *loaded->model, reference.logits(sequence), reference);
    }
}

TEST(Gemma4TextTests, LogitsWithoutCacheMatchThePlainReference) {
    forEachCase([](const Case& c, Gemma4TextModel& model, const std::vector<Vector>& expected, const Gemma4Reference&) {
        const LMOutput output = model(tokens(0, sequence.size()), {});
        ASSERT_EQ(output.logits.shape(), (tensor::Shape{1, std::int64_t(sequence.size()), 96}));
        expectLogits(output.logits, expected, 0, c.fourBit);
    });
}

// Two sequences in one batch keep their own routing, per-layer inputs and attention.
TEST(Gemma4TextTests, BatchRowsMatchTheirOwnReference) {
    forEachCase([](const Case& c, Gemma4TextModel& model, const std::vector<Vector>& expected,
                   const Gemma4Reference& reference) {
        const std::vector<int> other(sequence.rbegin(), sequence.rend());
        std::vector<int> both = sequence;
        both.insert(both.end(), other.begin(), other.end());
        const auto length = std::int64_t(sequence.size());
        const Array logits = model(LMInput::Text{tensor::Array(both, {2, length})}, {}).logits;
        expectLogits(tensor::sliceAxis(logits, 0, 0, 1), expected, 0, c.fourBit);
        expectLogits(tensor::sliceAxis(logits, 0, 1, 2), reference.logits(other), 0, c.fourBit);
    });
}

// Prefills of 2 tokens (inside the window of 3) and of 5 (past it), then one token at a time: the sliding layers'
// rotating caches drop what leaves the window and the shared layers read their sources' caches.
TEST(Gemma4TextTests, PrefillThenDecodingWithCacheMatchesThePlainReferenceAcrossTheWindow) {
    forEachCase([](const Case& c, Gemma4TextModel& model, const std::vector<Vector>& expected, const Gemma4Reference&) {
        // Packed storage changes no cache path: its cases take the longer prefill alone.
        for (std::size_t prefill : c.fourBit ? std::vector<std::size_t>{5} : std::vector<std::size_t>{2, 5}) {
            SCOPED_TRACE("prefill " + std::to_string(prefill));
            const KVCacheList cache = model.newCache(GenerateParameters{});
            expectLogits(model(tokens(0, prefill), cache).logits, expected, 0, c.fourBit);
            for (std::size_t t = prefill; t < sequence.size(); ++t) {
                expectLogits(model(tokens(t, t + 1), cache).logits, expected, t, c.fourBit);
            }
            EXPECT_EQ(cache.front()->offset(), int(sequence.size()));
        }
    });
}

// A prompt's step asks for its last position's logits alone (soft-capped as the full pass's); the caches it
// leaves decode on as the full pass's.
TEST(Gemma4TextTests, ThePromptsLastPositionMatchesThePlainReferenceAndDecodingGoesOn) {
    forEachCase([](const Case& c, Gemma4TextModel& model, const std::vector<Vector>& expected, const Gemma4Reference&) {
        const KVCacheList cache = model.newCache(GenerateParameters{});
        const LMOutput last = model.lastPosition(tokens(0, 5), cache);
        ASSERT_EQ(last.logits.shape(), (tensor::Shape{1, 1, 96}));
        expectLogits(last.logits, expected, 4, c.fourBit);
        for (std::size_t t = 5; t < sequence.size(); ++t) {
            expectLogits(model(tokens(t, t + 1), cache).logits, expected, t, c.fourBit);
        }
    });
}

TEST(Gemma4TextTests, CachesAreRotatingWindowsForSlidingLayersAndNoneForSharedLayers) {
    const auto loaded = load(lm::testing::tinyGemma4Dense(), false);
    const KVCacheList cache = loaded->model->newCache(GenerateParameters{});
    // Layers 4 and 5 share the keys and values of layers 3 and 2.
    ASSERT_EQ(cache.size(), 4u);
    for (std::size_t i : {0u, 1u, 3u}) {
        const auto* rotating = dynamic_cast<const RotatingKVCache*>(cache[i].get());
        ASSERT_NE(rotating, nullptr) << "layer " << i;
        EXPECT_EQ(rotating->maxSize(), 3);
    }
    EXPECT_EQ(cache[2]->maxSize(), std::nullopt);
    GenerateParameters bounded;
    bounded.maxKVSize = 16;
    EXPECT_EQ(loaded->model->newCache(bounded)[2]->maxSize(), 16);
}

// The multimodal model hands merged embeddings and per-layer token parts in; given the model's own, the pass is
// the text pass.
TEST(Gemma4TextTests, GivenEmbeddingsAndPerLayerInputsReproduceTheTokenPass) {
    const auto loaded = load(lm::testing::tinyGemma4Dense(), false);
    Gemma4TextModel& model = *loaded->model;
    const LMInput::Text input = tokens(0, sequence.size());
    const Array embeddings = model.embedTokens(input.tokens);
    const Array perLayer = model.perLayerTokenInputs(input.tokens);
    EXPECT_EQ(perLayer.shape(), (tensor::Shape{1, std::int64_t(sequence.size()), 6, 16}));
    const std::vector<float> plain = model(input, {}).logits.toVector<float>();
    const std::vector<float> given = model.forward(input, {}, embeddings, perLayer).logits.toVector<float>();
    ASSERT_EQ(plain.size(), given.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        ASSERT_NEAR(plain[i], given[i], 1e-5f) << i;
    }
}

struct BadKey {
    const char* key;
    nlohmann::json value;
    const char* named;
};

TEST(Gemma4TextTests, ConfigurationErrorsNameTheirKey) {
    const BadKey cases[] = {
        {"layer_types", {"sliding_attention"}, "\"layer_types\""},
        {"layer_types", {"sliding_attention", "local", "full_attention", "sliding_attention", "sliding_attention",
                         "full_attention"}, "\"layer_types\""},
        {"sliding_window", nullptr, "\"sliding_window\""},
        {"num_global_key_value_heads", 3, "\"num_global_key_value_heads\""},
        {"num_kv_shared_layers", 6, "\"num_kv_shared_layers\""},
        {"rope_parameters", {{"full_attention", {{"rope_type", "yarn"}}}}, "\"rope_type\""},
        {"rope_parameters", {{"full_attention", {{"partial_rotary_factor", 0.3}}}}, "\"partial_rotary_factor\""},
        {"vocab_size_per_layer_input", nullptr, "\"vocab_size_per_layer_input\""},
        {"hidden_activation", "unknown", "unknown"},
        {"use_bidirectional_attention", "all", "\"use_bidirectional_attention\""},
    };
    for (const BadKey& bad : cases) {
        nlohmann::json text = lm::testing::tinyGemma4Dense();
        text[bad.key] = bad.value;
        const nlohmann::json configuration = {{"model_type", "gemma4"}, {"text_config", text}};
        try {
            ModelTypeRegistry::languageModels().create("gemma4", configuration, "config.json");
            ADD_FAILURE() << bad.key << " was accepted";
        } catch (const ModelLoadingError& error) {
            EXPECT_NE(std::string(error.what()).find(bad.named), std::string::npos) << error.what();
        }
    }
    nlohmann::json experts = lm::testing::tinyGemma4Experts();
    experts["top_k_experts"] = 5;
    EXPECT_THROW(makeGemma4TextModel(experts, "config.json"), ModelLoadingError);
    // Either name of the chosen-expert count.
    experts.erase("top_k_experts");
    experts["num_experts_per_tok"] = 2;
    EXPECT_NO_THROW(makeGemma4TextModel(experts, "config.json"));
    experts.erase("num_experts_per_tok");
    EXPECT_THROW(makeGemma4TextModel(experts, "config.json"), ModelLoadingError);
    // The text-only checkpoints keep the keys at the top level.
    nlohmann::json textOnly = lm::testing::tinyGemma4Dense();
    textOnly["model_type"] = "gemma4_text";
    const auto parameters =
        ModelTypeRegistry::languageModels().create("gemma4_text", textOnly, "config.json")->parameters().flattened();
    const auto named = [&](const std::string& name) {
        return std::count_if(parameters.begin(), parameters.end(), [&](const auto& p) { return p.first == name; });
    };
    EXPECT_EQ(named("model.layers.3.self_attn.k_proj.weight"), 1);
    // Shared layers keep no key or value projections, full layers with keys for values no value projection.
    EXPECT_EQ(named("model.layers.5.self_attn.k_proj.weight"), 0);
    EXPECT_EQ(named("model.layers.2.self_attn.v_proj.weight"), 0);
}

} // namespace lm::gemma4TextTests
