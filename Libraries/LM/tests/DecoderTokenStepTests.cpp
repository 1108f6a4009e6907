// The fused single-token step against the layer-by-layer path of the same model, on small random-weight
// checkpoints of the Llama layout and its Qwen variants.

#include "Libraries/LM/KVCacheSimple.hpp"
#include "Libraries/LM/Loading/ModelLoader.hpp"
#include "Libraries/LM/QuantizedKVCache.hpp"
#include "Libraries/LM/Models/DecoderBlocks.hpp"
#include "Libraries/LM/tests/GenerationTestSupport.hpp"
#include "Libraries/LM/tests/ModelFolderTestSupport.hpp"
#include "Libraries/LM/tests/RandomLlamaCheckpoint.hpp"
#include "Libraries/LM/tests/TokenStepTestSupport.hpp"
#include "Libraries/Tensor/Safetensors.hpp"
#include "Libraries/Tensor/tests/FastTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

namespace lm::decoder_token_step_tests {

using namespace lm::testing;
using tensor::Array;

nlohmann::json smallConfiguration(const char* modelType, int bits) {
    return {{"model_type", modelType}, {"hidden_size", 512}, {"intermediate_size", 1024},
            {"num_attention_heads", 8}, {"num_key_value_heads", 2}, {"head_dim", 64},
            {"num_hidden_layers", 3}, {"vocab_size", 1000}, {"rms_norm_eps", 1e-05},
            {"rope_theta", 500000.0}, {"tie_word_embeddings", true},
            {"rope_scaling", {{"rope_type", "llama3"}, {"factor", 32.0}, {"low_freq_factor", 1.0},
                              {"high_freq_factor", 4.0}, {"original_max_position_embeddings", 8192}}},
            {"quantization", {{"group_size", 64}, {"bits", bits}}}};
}

struct Checkpoint {
    Checkpoint(const nlohmann::json& configuration, const RandomLlamaOptions& options, std::uint64_t seed = 5) {
        writeJSON(folder.path() / "config.json", configuration);
        tensor::saveSafetensors(folder.path() / "model.safetensors", randomLlama(configuration, seed, options),
                                {{"format", "mlx"}});
        model = std::dynamic_pointer_cast<DecoderModel>(loadModel(folder.path()));
    }
    TemporaryFolder folder;
    std::shared_ptr<DecoderModel> model;
};

// The caches a decode starts from, after the prompt: as the model makes them, or another kind.
using CacheFactory = std::function<KVCacheList(const DecoderModel&, const KVCacheList& prompted)>;
KVCacheList asPrompted(const DecoderModel&, const KVCacheList& prompted) { return prompted; }

// Decodes `steps` tokens after a prompt of `promptLength` tokens through the fused step on a pool of `threads`,
// and the same tokens layer by layer with a cache of its own; returns each step's fused logits and the largest
// relative difference.
struct Decoded {
    std::vector<std::vector<float>> logits;
    double difference = 0;
};
Decoded decode(DecoderModel& model, std::size_t threads, int steps, int promptLength = 5,
               const CacheFactory& caches = asPrompted) {
    tensor::ThreadPool pool(threads);
    DecoderTokenStep step;
    std::vector<int> promptTokens{1, 17, 300, 42, 999};
    promptTokens.resize(static_cast<std::size_t>(promptLength));
    for (int i = 5; i < promptLength; ++i) {
        promptTokens[static_cast<std::size_t>(i)] = (i * 37 + 1) % 1000;
    }
    const Array prompt = tokenArray(promptTokens);
    KVCacheList fusedCache = model.newCache(GenerateParameters{});
    KVCacheList referenceCache = model.newCache(GenerateParameters{});
    model.layerByLayer(LMInput::Text{prompt, std::nullopt}, fusedCache).logits.eval();
    model.layerByLayer(LMInput::Text{prompt, std::nullopt}, referenceCache).logits.eval();
    fusedCache = caches(model, fusedCache);
    referenceCache = caches(model, referenceCache);
    Decoded decoded;
    int token = 7;
    for (int i = 0; i < steps; ++i) {
        const Array input = tokenArray({token});
        const std::optional<Array> fused = step(model, input, fusedCache, pool);
        if (!fused) {
            ADD_FAILURE() << "the fused step was not taken";
            return decoded;
        }
        EXPECT_EQ(fused->shape(), (tensor::Shape{1, 1, 1000}));
        EXPECT_EQ(fused->dtype(), tensor::Dtype::bfloat16);
        const std::vector<float> values = fused->toVector<float>();
        const std::vector<float> reference =
            model.layerByLayer(LMInput::Text{input, std::nullopt}, referenceCache).logits.toVector<float>();
        decoded.difference = std::max(decoded.difference, relativeDifference(values, reference));
        decoded.logits.push_back(values);
        token = static_cast<int>(std::max_element(reference.begin(), reference.end()) - reference.begin());
    }
    EXPECT_EQ(fusedCache.front()->offset(), promptLength + steps);
    return decoded;
}

// Both paths round to bfloat16 at the same points and quantise the same rows; they differ only in the order of
// float sums (norms, the SiLU's exponential), which moves a value across a bfloat16 rounding boundary now and
// then: a few thousandths of the logits' spread over a few layers, where a missing bias, norm weight, rotation
// or residual would be of the order of the spread itself. Any thread count gives the same values.
TEST(DecoderTokenStepTests, FusedStepsMatchTheLayerByLayerPathOfEachVariantOnAnyThreadCount) {
    SKIP_WITHOUT_FUSED_FORM();
    struct Case {
        const char* name;
        const char* modelType;
        RandomLlamaOptions options;
    };
    const Case cases[] = {
        {"llama 4-bit", "llama", {4, true, false, false}},
        {"llama 8-bit", "llama", {8, true, false, false}},
        {"qwen2 with attention biases", "qwen2", {4, true, true, false}},
        {"qwen3 with query and key norms", "qwen3", {4, true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Checkpoint checkpoint(smallConfiguration(c.modelType, c.options.bits), c.options);
        ASSERT_NE(checkpoint.model, nullptr);
        const Decoded one = decode(*checkpoint.model, 1, 6);
        const Decoded three = decode(*checkpoint.model, 3, 6);
        EXPECT_LT(one.difference, 0.02);
        EXPECT_EQ(one.logits, three.logits);
    }
}

// A long prompt: the steps grow the cache past its buffer's end and attend over more keys than one split of the
// region's attention takes. Caches of other kinds (bounded, quantised) are attended to after the region. Each
// matches the layer-by-layer path and gives the same values on any thread count.
TEST(DecoderTokenStepTests, LongContextsAndOtherCacheKindsMatchTheLayerByLayerPath) {
    SKIP_WITHOUT_FUSED_FORM();
    const Checkpoint checkpoint(smallConfiguration("llama", 4), {4, true, false, false});
    ASSERT_NE(checkpoint.model, nullptr);
    struct Case {
        const char* name;
        int promptLength;
        CacheFactory caches;
    };
    const Case cases[] = {
        {"plain cache over a buffer step and two key splits", 510, asPrompted},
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
        const Decoded one = decode(*checkpoint.model, 1, 6, c.promptLength, c.caches);
        const Decoded three = decode(*checkpoint.model, 3, 6, c.promptLength, c.caches);
        EXPECT_LT(one.difference, 0.02);
        EXPECT_EQ(one.logits, three.logits);
    }
}

// The calls the fused step does not take leave the cache untouched, so the layer-by-layer path can run them.
TEST(DecoderTokenStepTests, CallsOutsideTheFusedFormAreLeftToTheLayerByLayerPath) {
    SKIP_WITHOUT_FUSED_FORM();
    const Checkpoint checkpoint(smallConfiguration("llama", 4), {4, true, false, false});
    tensor::ThreadPool pool(2);
    DecoderTokenStep step;
    const KVCacheList cache = checkpoint.model->newCache(GenerateParameters{});
    EXPECT_FALSE(step(*checkpoint.model, tokenArray({1, 2}), cache, pool));
    {
        const tensor::kerneltest::ScopedDecodeActivations floats(tensor::DecodeActivations::float32);
        EXPECT_FALSE(step(*checkpoint.model, tokenArray({1}), cache, pool));
    }
    EXPECT_FALSE(step(*checkpoint.model, tokenArray({1}), KVCacheList{}, pool));
    EXPECT_EQ(cache.front()->offset(), 0);
    EXPECT_TRUE(step(*checkpoint.model, tokenArray({1}), cache, pool));
    EXPECT_EQ(cache.front()->offset(), 1);
}

// Weights replaced after the first step (an adapter, a reload) are the ones the next step multiplies.
TEST(DecoderTokenStepTests, AStepAfterTheWeightsChangeUsesTheNewWeights) {
    SKIP_WITHOUT_FUSED_FORM();
    const Checkpoint checkpoint(smallConfiguration("llama", 4), {4, true, false, false});
    const Checkpoint other(smallConfiguration("llama", 4), {4, true, false, false}, 6);
    tensor::ThreadPool pool(2);
    DecoderTokenStep step;
    const KVCacheList cache = checkpoint.model->newCache(GenerateParameters{});
    ASSERT_TRUE(step(*checkpoint.model, tokenArray({3}), cache, pool));

    checkpoint.model->update(other.model->parameters());
    const KVCacheList fresh = checkpoint.model->newCache(GenerateParameters{}),
                      reference = checkpoint.model->newCache(GenerateParameters{});
    const std::optional<Array> fused = step(*checkpoint.model, tokenArray({3}), fresh, pool);
    ASSERT_TRUE(fused);
    const std::vector<float> expected =
        checkpoint.model->layerByLayer(LMInput::Text{tokenArray({3}), std::nullopt}, reference).logits.toVector<float>();
    EXPECT_LT(relativeDifference(fused->toVector<float>(), expected), 0.02);
}

} // namespace lm::decoder_token_step_tests
