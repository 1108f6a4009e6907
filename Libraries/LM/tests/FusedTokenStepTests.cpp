// The fused single-token step of each model family against the layer-by-layer pass of the same model, on small
// random-weight checkpoints: the Llama layout and its Qwen variants; Gemma 4 with experts, sliding-window layers
// on rotating caches and a full-attention layer on a plain one; Nemotron-H with every layer kind (Mamba2,
// attention on plain and on rotating caches, routed experts whose groups decide the choice, with shared experts,
// and a feed-forward layer). One typed suite states what every family's step guarantees; the cases that only
// one family has follow it.

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/LM/KVCacheSimple.hpp"
#include "Libraries/LM/Loading/ModelLoader.hpp"
#include "Libraries/LM/Models/DecoderBlocks.hpp"
#include "Libraries/LM/Models/Gemma4Text.hpp"
#include "Libraries/LM/Models/NemotronH.hpp"
#include "Libraries/LM/QuantizedKVCache.hpp"
#include "Libraries/LM/tests/Gemma4TextCheckpoint.hpp"
#include "Libraries/LM/tests/GenerationTestSupport.hpp"
#include "Libraries/LM/tests/ModelFolderTestSupport.hpp"
#include "Libraries/LM/tests/NemotronHTinyCheckpoint.hpp"
#include "Libraries/LM/tests/RandomLlamaCheckpoint.hpp"
#include "Libraries/LM/tests/TokenStepTestSupport.hpp"
#include "Libraries/Tensor/Safetensors.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/tests/FastTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace lm::fused_token_step_tests {

using lm::testing::relativeDifference;
using lm::testing::tokenArray;
using tensor::Array;
using tensor::Dtype;

LMInput::Text text(const std::vector<int>& tokens) { return LMInput::Text{tokenArray(tokens), std::nullopt}; }

std::vector<float> floats(const Array& logits) { return tensor::astype(logits, Dtype::float32).toVector<float>(); }

template <typename Model>
using Loaded = lm::testing::LoadedCheckpoint<Model>;

template <typename Model>
std::unique_ptr<Loaded<Model>> loadFolder(std::unique_ptr<Loaded<Model>> loaded) {
    loaded->model = std::dynamic_pointer_cast<Model>(loadModel(loaded->folder.path()));
    return loaded;
}

// One checkpoint of a family that the steps must match on, with the caches' parameters and the largest relative
// difference allowed.
template <typename Model>
struct Variant {
    const char* name;
    std::function<std::unique_ptr<Loaded<Model>>()> load;
    GenerateParameters parameters;
    double tolerance;
};

// The random weights of a family's checkpoint, and of another with the same shapes.
constexpr std::uint64_t firstSeed = 11;
constexpr std::uint64_t secondSeed = 12;

// What each family gives the shared cases: its model type, the checkpoint the single cases use (by seed), the
// fused step and the layer-by-layer pass, the prompt and the checkpoints the steps must match on. A family
// checks more of the caches after a decode where it hides `expectCachesAlike`.
struct FamilyDefaults {
    static void expectCachesAlike(const KVCacheList&, const KVCacheList&) {}
};

// The step of a family whose model keeps the step's state itself.
template <typename Model>
class ModelStepper {
public:
    explicit ModelStepper(Model& model) : model_(model) {}
    std::optional<Array> operator()(const std::vector<int>& tokens, const KVCacheList& cache,
                                    tensor::ThreadPool& pool) {
        return model_.fusedTokenStep(text(tokens), cache, pool);
    }

private:
    Model& model_;
};

// The Llama layout, packed at `bits`, with Qwen's biases or query and key norms as `options` asks.
nlohmann::json decoderConfiguration(const char* modelType, int bits) {
    return {{"model_type", modelType},
            {"hidden_size", 512},
            {"intermediate_size", 1024},
            {"num_attention_heads", 8},
            {"num_key_value_heads", 2},
            {"head_dim", 64},
            {"num_hidden_layers", 3},
            {"vocab_size", 1000},
            {"rms_norm_eps", 1e-05},
            {"rope_theta", 500000.0},
            {"tie_word_embeddings", true},
            {"rope_scaling",
             {{"rope_type", "llama3"},
              {"factor", 32.0},
              {"low_freq_factor", 1.0},
              {"high_freq_factor", 4.0},
              {"original_max_position_embeddings", 8192}}},
            {"quantization", {{"group_size", 64}, {"bits", bits}}}};
}

struct DecoderFamily : FamilyDefaults {
    using Model = DecoderModel;
    // Both paths round to bfloat16 at the same points.
    static constexpr double changedWeightsTolerance = 0.02;

    static std::unique_ptr<Loaded<Model>> load(const char* modelType, const lm::testing::RandomLlamaOptions& options,
                                               std::uint64_t seed = firstSeed) {
        auto loaded = std::make_unique<Loaded<Model>>();
        const nlohmann::json configuration = decoderConfiguration(modelType, options.bits);
        lm::testing::writeJSON(loaded->folder.path() / "config.json", configuration);
        tensor::saveSafetensors(loaded->folder.path() / "model.safetensors",
                                lm::testing::randomLlama(configuration, seed, options), {{"format", "mlx"}});
        return loadFolder(std::move(loaded));
    }
    static std::unique_ptr<Loaded<Model>> load(std::uint64_t seed) {
        return load("llama", {4, true, false, false}, seed);
    }
    static std::vector<int> prompt() { return {1, 17, 300, 42, 999}; }
    // One step object for a model keeps its plan and buffers from one call to the next, as a generation's does.
    class Stepper {
    public:
        explicit Stepper(Model& model) : model_(model) {}
        std::optional<Array> operator()(const std::vector<int>& tokens, const KVCacheList& cache,
                                        tensor::ThreadPool& pool) {
            return step_(model_, tokenArray(tokens), cache, pool);
        }

    private:
        Model& model_;
        DecoderTokenStep step_;
    };
    static Array reference(Model& model, const std::vector<int>& tokens, const KVCacheList& cache) {
        return model.layerByLayer(text(tokens), cache).logits;
    }
    // Both paths round to bfloat16 at the same points and quantise the same rows; they differ only in the order
    // of float sums (norms, the SiLU's exponential), which moves a value across a bfloat16 rounding boundary now
    // and then: a few thousandths of the logits' spread over a few layers, where a missing bias, norm weight,
    // rotation or residual would be of the order of the spread itself.
    static std::vector<Variant<Model>> variants() {
        const auto variant = [](const char* name, const char* modelType, lm::testing::RandomLlamaOptions options) {
            return Variant<Model>{name, [=] { return load(modelType, options); }, {}, 0.02};
        };
        return {variant("llama 4-bit", "llama", {4, true, false, false}),
                variant("llama 8-bit", "llama", {8, true, false, false}),
                variant("qwen2 with attention biases", "qwen2", {4, true, true, false}),
                variant("qwen3 with query and key norms", "qwen3", {4, true, false, true})};
    }
};

struct Gemma4Family : FamilyDefaults {
    using Model = Gemma4TextModel;
    static constexpr double changedWeightsTolerance = 1e-3;

    // The model packed at 4 bits, its float tensors (and so its tables and activations) stored as `type`.
    static std::unique_ptr<Loaded<Model>> load(const nlohmann::json& configuration, Dtype type,
                                               std::uint64_t seed = firstSeed) {
        auto loaded = std::make_unique<Loaded<Model>>();
        lm::testing::HostTensors tensors =
            lm::testing::randomGemma4Tensors(lm::testing::Gemma4Shape(configuration), static_cast<std::uint32_t>(seed));
        lm::testing::writeGemma4Checkpoint(loaded->folder.path(), configuration, tensors, true,
                                           "language_model.model.");
        if (type != Dtype::float32) lm::testing::storeFloatTensorsAs(loaded->folder.path() / "model.safetensors", type);
        return loadFolder(std::move(loaded));
    }
    static std::unique_ptr<Loaded<Model>> load(std::uint64_t seed) {
        return load(lm::testing::tinyGemma4Experts(), Dtype::float32, seed);
    }
    // Past the sliding window of three.
    static std::vector<int> prompt() { return {3, 17, 42, 8, 60}; }
    using Stepper = ModelStepper<Model>;
    static Array reference(Model& model, const std::vector<int>& tokens, const KVCacheList& cache) {
        return model.forward(text(tokens), cache, std::nullopt).logits;
    }
    // Both paths quantise the same rows and round at the same points; they differ only in the order of float sums
    // (norms, the router's softmax, the experts' weighted sum). In float32 that is far below the spread of the
    // logits; in bfloat16 it moves a value across a rounding boundary now and then, a few thousandths of the
    // spread, where a missing norm, rotation, expert or residual would be of the order of the spread itself.
    static std::vector<Variant<Model>> variants() {
        const auto variant = [](const char* name, Dtype type, bool keysAreValues, double tolerance) {
            const auto loadVariant = [=] {
                nlohmann::json configuration = lm::testing::tinyGemma4Experts();
                configuration["attention_k_eq_v"] = keysAreValues;
                return load(configuration, type);
            };
            return Variant<Model>{name, loadVariant, {}, tolerance};
        };
        return {variant("float32", Dtype::float32, false, 1e-4),
                variant("bfloat16, the full layer's values its key projection", Dtype::bfloat16, true, 0.02)};
    }
};

struct NemotronHFamily : FamilyDefaults {
    using Model = NemotronHModel;
    // The router's float weight among the weights replaced.
    static constexpr double changedWeightsTolerance = 1e-4;

    // The model packed at 4 bits (or not at all), its float tensors stored as `type`.
    static std::unique_ptr<Loaded<Model>> load(Dtype type, std::uint64_t seed = firstSeed, bool quantized = true) {
        auto loaded = std::make_unique<Loaded<Model>>();
        lm::testing::HostTensors tensors =
            lm::testing::randomNemotronTensors(lm::testing::TinyNemotron{}, static_cast<std::uint32_t>(seed));
        lm::testing::writeNemotronCheckpoint(loaded->folder.path(), lm::testing::TinyNemotron{}, tensors, quantized);
        if (type != Dtype::float32) lm::testing::storeFloatTensorsAs(loaded->folder.path() / "model.safetensors", type);
        return loadFolder(std::move(loaded));
    }
    static std::unique_ptr<Loaded<Model>> load(std::uint64_t seed) { return load(Dtype::float32, seed); }
    static std::vector<int> prompt() { return {3, 17, 42, 8, 60}; }
    using Stepper = ModelStepper<Model>;
    static Array reference(Model& model, const std::vector<int>& tokens, const KVCacheList& cache) {
        return model.forward(text(tokens), cache).logits;
    }
    // Both paths quantise the same rows and round at the same points, and the router sums its logits in the same
    // order; they differ only in the order of other float sums (norms, attention). In float32 that is far below
    // the spread of the logits; in bfloat16 it moves a value across a rounding boundary now and then, where a
    // missing norm, expert, shared expert or residual would be of the order of the spread itself.
    static std::vector<Variant<Model>> variants() {
        const auto variant = [](const char* name, Dtype type, std::optional<int> maxKVSize, double tolerance) {
            GenerateParameters parameters;
            parameters.maxKVSize = maxKVSize;
            return Variant<Model>{name, [=] { return load(type); }, parameters, tolerance};
        };
        return {variant("float32, plain caches", Dtype::float32, std::nullopt, 1e-5),
                variant("float32, rotating caches of four tokens", Dtype::float32, 4, 1e-5),
                variant("bfloat16, plain caches", Dtype::bfloat16, std::nullopt, 0.01)};
    }
    // The Mamba2 layers' recurrent states as well as the attention caches.
    static void expectCachesAlike(const KVCacheList& fused, const KVCacheList& reference) {
        for (std::size_t layer = 0; layer < fused.size(); ++layer) {
            if (const auto* mamba = dynamic_cast<const MambaCache*>(fused[layer].get())) {
                const auto& expected = dynamic_cast<const MambaCache&>(*reference[layer]);
                EXPECT_LT(relativeDifference(floats(*mamba->ssmState()), floats(*expected.ssmState())), 1e-2)
                    << "layer " << layer;
            }
        }
    }
};

// The caches a decode starts from, after the prompt: as the model makes them, or another kind.
template <typename Model>
using CacheFactory = std::function<KVCacheList(const Model&, const KVCacheList& prompted)>;

struct Decoded {
    std::vector<std::vector<float>> logits;
    double difference = 0;
};

// Prefills the prompt layer by layer into two caches, then decodes `steps` tokens through the fused step on a
// pool of `threads` and layer by layer beside it; answers each step's fused logits and the largest relative
// difference.
template <typename Family>
Decoded decode(typename Family::Model& model, std::size_t threads, int steps, const GenerateParameters& parameters = {},
               const std::vector<int>& prompt = Family::prompt(),
               const CacheFactory<typename Family::Model>& caches = nullptr) {
    tensor::ThreadPool pool(threads);
    typename Family::Stepper step(model);
    KVCacheList fusedCache = model.newCache(parameters);
    KVCacheList referenceCache = model.newCache(parameters);
    Family::reference(model, prompt, fusedCache).eval();
    Family::reference(model, prompt, referenceCache).eval();
    if (caches) {
        fusedCache = caches(model, fusedCache);
        referenceCache = caches(model, referenceCache);
    }
    Decoded decoded;
    int token = 7;
    for (int i = 0; i < steps; ++i) {
        const std::optional<Array> fused = step({token}, fusedCache, pool);
        if (!fused) {
            ADD_FAILURE() << "the fused step was not taken";
            return decoded;
        }
        const Array expected = Family::reference(model, {token}, referenceCache);
        EXPECT_EQ(fused->shape(), expected.shape());
        EXPECT_EQ(fused->dtype(), expected.dtype());
        const std::vector<float> values = floats(*fused);
        const std::vector<float> reference = floats(expected);
        decoded.difference = std::max(decoded.difference, relativeDifference(values, reference));
        decoded.logits.push_back(values);
        token = static_cast<int>(std::max_element(reference.begin(), reference.end()) - reference.begin());
    }
    for (std::size_t layer = 0; layer < fusedCache.size(); ++layer) {
        EXPECT_EQ(fusedCache[layer]->offset(), static_cast<int>(prompt.size()) + steps) << "layer " << layer;
    }
    Family::expectCachesAlike(fusedCache, referenceCache);
    return decoded;
}

template <typename Family>
class FusedTokenStepTests : public ::testing::Test {};

using Families = ::testing::Types<DecoderFamily, Gemma4Family, NemotronHFamily>;

struct FamilyNames {
    template <typename Family>
    static std::string GetName(int) {
        if constexpr (std::is_same_v<Family, DecoderFamily>) return "Decoder";
        if constexpr (std::is_same_v<Family, Gemma4Family>) return "Gemma4";
        return "NemotronH";
    }
};

TYPED_TEST_SUITE(FusedTokenStepTests, Families, FamilyNames);

// Any thread count gives the same values.
TYPED_TEST(FusedTokenStepTests, FusedStepsMatchTheLayerByLayerPassOfEachVariantOnAnyThreadCount) {
    SKIP_WITHOUT_FUSED_FORM();
    for (const auto& variant : TypeParam::variants()) {
        SCOPED_TRACE(variant.name);
        const auto loaded = variant.load();
        ASSERT_NE(loaded->model, nullptr);
        const Decoded one = decode<TypeParam>(*loaded->model, 1, 6, variant.parameters);
        const Decoded three = decode<TypeParam>(*loaded->model, 3, 6, variant.parameters);
        EXPECT_LT(one.difference, variant.tolerance) << "off by " << one.difference;
        EXPECT_EQ(one.logits, three.logits);
    }
}

// The calls the fused step does not take leave the cache untouched, so the layer-by-layer pass can run them.
TYPED_TEST(FusedTokenStepTests, CallsOutsideTheFusedFormAreLeftToTheLayerByLayerPass) {
    SKIP_WITHOUT_FUSED_FORM();
    const auto loaded = TypeParam::load(firstSeed);
    auto& model = *loaded->model;
    tensor::ThreadPool pool(2);
    typename TypeParam::Stepper step(model);
    const KVCacheList cache = model.newCache(GenerateParameters{});
    EXPECT_FALSE(step({1, 2}, cache, pool));
    {
        const tensor::kerneltest::ScopedDecodeActivations floatRows(tensor::DecodeActivations::float32);
        EXPECT_FALSE(step({1}, cache, pool));
    }
    EXPECT_FALSE(step({1}, KVCacheList{}, pool));
    for (const auto& layer : cache) EXPECT_EQ(layer->offset(), 0);
    EXPECT_TRUE(step({1}, cache, pool));
    for (const auto& layer : cache) EXPECT_EQ(layer->offset(), 1);
}

// Weights replaced after the first step (an adapter, a reload) are the ones the next step multiplies.
TYPED_TEST(FusedTokenStepTests, AStepAfterTheWeightsChangeUsesTheNewWeights) {
    SKIP_WITHOUT_FUSED_FORM();
    const auto loaded = TypeParam::load(firstSeed);
    const auto other = TypeParam::load(secondSeed);
    auto& model = *loaded->model;
    tensor::ThreadPool pool(2);
    typename TypeParam::Stepper step(model);
    ASSERT_TRUE(step({3}, model.newCache(GenerateParameters{}), pool));

    model.update(other->model->parameters());
    const std::optional<Array> fused = step({3}, model.newCache(GenerateParameters{}), pool);
    ASSERT_TRUE(fused);
    const Array expected = TypeParam::reference(model, {3}, model.newCache(GenerateParameters{}));
    EXPECT_LT(relativeDifference(floats(*fused), floats(expected)), TypeParam::changedWeightsTolerance);
}

// A long prompt: the steps grow the cache past its buffer's end and attend over more keys than one split of the
// region's attention takes. Caches of other kinds (bounded, quantised) are attended to after the region. Each
// matches the layer-by-layer path and gives the same values on any thread count.
TEST(DecoderTokenStepTests, LongContextsAndOtherCacheKindsMatchTheLayerByLayerPath) {
    SKIP_WITHOUT_FUSED_FORM();
    const auto loaded = DecoderFamily::load(firstSeed);
    ASSERT_NE(loaded->model, nullptr);
    struct Case {
        const char* name;
        int promptLength;
        CacheFactory<DecoderModel> caches;
    };
    const Case cases[] = {
        {"plain cache over a buffer step and two key splits", 510, nullptr},
        {"bounded cache, rotating", 60,
         [](const DecoderModel& model, const KVCacheList& prompted) {
             GenerateParameters bounded;
             bounded.maxKVSize = 64;
             KVCacheList caches = model.newCache(bounded);
             for (std::size_t i = 0; i < caches.size(); ++i) {
                 caches[i]->update(prompted[i]->state()[0], prompted[i]->state()[1]);
             }
             return caches;
         }},
        {"quantised cache", 40,
         [](const DecoderModel&, const KVCacheList& prompted) {
             KVCacheList caches;
             for (const auto& layer : prompted) {
                 caches.push_back(std::make_shared<QuantizedKVCache>(dynamic_cast<const KVCacheSimple&>(*layer), 64, 8,
                                                                     tensor::QuantizationMode::affine));
             }
             return caches;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> prompt = DecoderFamily::prompt();
        prompt.resize(static_cast<std::size_t>(c.promptLength));
        for (int i = 5; i < c.promptLength; ++i) prompt[static_cast<std::size_t>(i)] = (i * 37 + 1) % 1000;
        const Decoded one = decode<DecoderFamily>(*loaded->model, 1, 6, {}, prompt, c.caches);
        const Decoded three = decode<DecoderFamily>(*loaded->model, 3, 6, {}, prompt, c.caches);
        EXPECT_LT(one.difference, 0.02);
        EXPECT_EQ(one.logits, three.logits);
    }
}

// Models outside the fused form: Gemma 4's per-layer inputs and layers that share another's keys and values.
TEST(Gemma4TokenStepTests, ModelsOutsideTheFusedFormAreLeftToTheLayerByLayerPass) {
    SKIP_WITHOUT_FUSED_FORM();
    const auto dense = Gemma4Family::load(lm::testing::tinyGemma4Dense(), Dtype::float32);
    tensor::ThreadPool pool(2);
    const KVCacheList cache = dense->model->newCache(GenerateParameters{});
    EXPECT_FALSE(dense->model->fusedTokenStep(text({1}), cache, pool));
    EXPECT_EQ(cache.front()->offset(), 0);
}

// Nemotron-H: a cache list short of a layer, or whose Mamba2 entry is of another kind, and float matrices (not of
// the int8 form) are left to the layer-by-layer pass, the cache untouched.
TEST(NemotronHTokenStepTests, OtherCacheListsAndFloatMatricesAreLeftToTheLayerByLayerPass) {
    SKIP_WITHOUT_FUSED_FORM();
    const auto loaded = NemotronHFamily::load(Dtype::float32);
    NemotronHModel& model = *loaded->model;
    tensor::ThreadPool pool(2);
    const KVCacheList cache = model.newCache(GenerateParameters{});
    EXPECT_FALSE(model.fusedTokenStep(text({1}), KVCacheList(cache.begin(), cache.end() - 1), pool));
    KVCacheList swapped = cache;
    std::swap(swapped[0], swapped[1]);
    EXPECT_FALSE(model.fusedTokenStep(text({1}), swapped, pool));
    for (const auto& layer : cache) EXPECT_EQ(layer->offset(), 0);

    const auto plain = NemotronHFamily::load(Dtype::float32, firstSeed, false);
    const KVCacheList plainCache = plain->model->newCache(GenerateParameters{});
    EXPECT_FALSE(plain->model->fusedTokenStep(text({1}), plainCache, pool));
    EXPECT_EQ(plainCache.front()->offset(), 0);
}

}  // namespace lm::fused_token_step_tests
