// The fused single-token step of Gemma 4 against the layer-by-layer pass of the same model, on tiny random
// checkpoints with experts: sliding-window layers on rotating caches, a full-attention layer on a plain one.

#include "Libraries/LM/KVCacheSimple.hpp"
#include "Libraries/LM/Loading/ModelLoader.hpp"
#include "Libraries/LM/Models/Gemma4Text.hpp"
#include "Libraries/LM/tests/Gemma4TextCheckpoint.hpp"
#include "Libraries/LM/tests/TokenStepTestSupport.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/tests/FastTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace lm::gemma4_token_step_tests {

using lm::testing::relativeDifference;
using lm::testing::tokenArray;
using tensor::Array;
using tensor::Dtype;

struct Loaded {
    lm::testing::TemporaryFolder folder;
    std::shared_ptr<Gemma4TextModel> model;
};

// The model packed at 4 bits, its float tensors (and so its tables and activations) stored as `type`.
std::unique_ptr<Loaded> load(const nlohmann::json& text, Dtype type, std::uint64_t seed = 11) {
    auto loaded = std::make_unique<Loaded>();
    lm::testing::HostTensors tensors = lm::testing::randomGemma4Tensors(lm::testing::Gemma4Shape(text), seed);
    lm::testing::writeGemma4Checkpoint(loaded->folder.path(), text, tensors, true, "language_model.model.");
    if (type != Dtype::float32) {
        lm::testing::storeFloatTensorsAs(loaded->folder.path() / "model.safetensors", type);
    }
    loaded->model = std::dynamic_pointer_cast<Gemma4TextModel>(loadModel(loaded->folder.path()));
    return loaded;
}

LMInput::Text text(const std::vector<int>& tokens) { return LMInput::Text{tokenArray(tokens), std::nullopt}; }

struct Decoded {
    std::vector<std::vector<float>> logits;
    double difference = 0;
};

// Prefills five tokens (past the sliding window of three) layer by layer into two caches, then decodes `steps`
// tokens through the fused step on a pool of `threads` and layer by layer beside it.
Decoded decode(Gemma4TextModel& model, std::size_t threads, int steps) {
    tensor::ThreadPool pool(threads);
    const LMInput::Text prompt = text({3, 17, 42, 8, 60});
    const KVCacheList fusedCache = model.newCache(GenerateParameters{});
    const KVCacheList referenceCache = model.newCache(GenerateParameters{});
    model.forward(prompt, fusedCache, std::nullopt).logits.eval();
    model.forward(prompt, referenceCache, std::nullopt).logits.eval();
    Decoded decoded;
    int token = 7;
    for (int i = 0; i < steps; ++i) {
        const LMInput::Text input = text({token});
        const std::optional<Array> fused = model.fusedTokenStep(input, fusedCache, pool);
        if (!fused) {
            ADD_FAILURE() << "the fused step was not taken";
            return decoded;
        }
        EXPECT_EQ(fused->shape(), (tensor::Shape{1, 1, 96}));
        const std::vector<float> values = tensor::astype(*fused, Dtype::float32).toVector<float>();
        const std::vector<float> reference =
            tensor::astype(model.forward(input, referenceCache, std::nullopt).logits, Dtype::float32).toVector<float>();
        decoded.difference = std::max(decoded.difference, relativeDifference(values, reference));
        decoded.logits.push_back(values);
        token = static_cast<int>(std::max_element(reference.begin(), reference.end()) - reference.begin());
    }
    for (std::size_t layer = 0; layer < fusedCache.size(); ++layer) {
        EXPECT_EQ(fusedCache[layer]->offset(), 5 + steps) << "layer " << layer;
    }
    return decoded;
}

// Both paths quantise the same rows and round at the same points; they differ only in the order of float sums
// (norms, the router's softmax, the experts' weighted sum). In float32 that is far below the spread of the
// logits; in bfloat16 it moves a value across a rounding boundary now and then, a few thousandths of the spread,
// where a missing norm, rotation, expert or residual would be of the order of the spread itself. Any thread
// count gives the same values.
TEST(Gemma4TokenStepTests, FusedStepsMatchTheLayerByLayerPassOnAnyThreadCount) {
    SKIP_WITHOUT_FUSED_FORM();
    struct Case {
        const char* name;
        Dtype type;
        bool keysAreValues;
        double tolerance;
    };
    const Case cases[] = {
        {"float32", Dtype::float32, false, 1e-4},
        {"bfloat16, the full layer's values its key projection", Dtype::bfloat16, true, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json configuration = lm::testing::tinyGemma4Experts();
        configuration["attention_k_eq_v"] = c.keysAreValues;
        const auto loaded = load(configuration, c.type);
        ASSERT_NE(loaded->model, nullptr);
        const Decoded one = decode(*loaded->model, 1, 6);
        const Decoded three = decode(*loaded->model, 3, 6);
        EXPECT_LT(one.difference, c.tolerance) << "off by " << one.difference;
        EXPECT_EQ(one.logits, three.logits);
    }
}

// The calls and models the fused step does not take leave the cache untouched, so the layer-by-layer pass can
// run them.
TEST(Gemma4TokenStepTests, CallsOutsideTheFusedFormAreLeftToTheLayerByLayerPass) {
    SKIP_WITHOUT_FUSED_FORM();
    const auto loaded = load(lm::testing::tinyGemma4Experts(), Dtype::float32);
    Gemma4TextModel& model = *loaded->model;
    tensor::ThreadPool pool(2);
    const KVCacheList cache = model.newCache(GenerateParameters{});
    EXPECT_FALSE(model.fusedTokenStep(text({1, 2}), cache, pool));
    {
        const tensor::kerneltest::ScopedDecodeActivations floats(tensor::DecodeActivations::float32);
        EXPECT_FALSE(model.fusedTokenStep(text({1}), cache, pool));
    }
    EXPECT_FALSE(model.fusedTokenStep(text({1}), KVCacheList{}, pool));
    EXPECT_EQ(cache.front()->offset(), 0);
    EXPECT_TRUE(model.fusedTokenStep(text({1}), cache, pool));
    EXPECT_EQ(cache.front()->offset(), 1);

    // Per-layer inputs and layers that share another's keys and values.
    const auto dense = load(lm::testing::tinyGemma4Dense(), Dtype::float32);
    const KVCacheList denseCache = dense->model->newCache(GenerateParameters{});
    EXPECT_FALSE(dense->model->fusedTokenStep(text({1}), denseCache, pool));
    EXPECT_EQ(denseCache.front()->offset(), 0);
}

// Weights replaced after the first step (an adapter, a reload) are the ones the next step multiplies.
TEST(Gemma4TokenStepTests, AStepAfterTheWeightsChangeUsesTheNewWeights) {
    SKIP_WITHOUT_FUSED_FORM();
    const auto loaded = load(lm::testing::tinyGemma4Experts(), Dtype::float32);
    const auto other = load(lm::testing::tinyGemma4Experts(), Dtype::float32, 12);
    Gemma4TextModel& model = *loaded->model;
    tensor::ThreadPool pool(2);
    ASSERT_TRUE(model.fusedTokenStep(text({3}), model.newCache(GenerateParameters{}), pool));

    model.update(other->model->parameters());
    const std::optional<Array> fused = model.fusedTokenStep(text({3}), model.newCache(GenerateParameters{}), pool);
    ASSERT_TRUE(fused);
    const Array expected = model.forward(text({3}), model.newCache(GenerateParameters{}), std::nullopt).logits;
    EXPECT_LT(relativeDifference(fused->toVector<float>(), expected.toVector<float>()), 1e-3);
}

} // namespace lm::gemma4_token_step_tests
