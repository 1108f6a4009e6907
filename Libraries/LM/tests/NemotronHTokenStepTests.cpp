// The fused single-token step of Nemotron-H against the layer-by-layer pass of the same model, on tiny random
// checkpoints with every layer kind: Mamba2, attention (on plain and on rotating caches), routed experts whose
// groups decide the choice, with shared experts, and a feed-forward layer.

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/LM/Loading/ModelLoader.hpp"
#include "Libraries/LM/Models/NemotronH.hpp"
#include "Libraries/LM/tests/NemotronHTinyCheckpoint.hpp"
#include "Libraries/LM/tests/TokenStepTestSupport.hpp"
#include "Libraries/Tensor/tests/FastTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace lm::nemotron_h_token_step_tests {

using lm::testing::relativeDifference;
using lm::testing::tokenArray;
using lm::testing::TinyNemotron;
using tensor::Array;
using tensor::Dtype;

struct Loaded {
    lm::testing::TemporaryFolder folder;
    std::shared_ptr<NemotronHModel> model;
};

// The model packed at 4 bits, its float tensors (and so its tables and activations) stored as `type`.
std::unique_ptr<Loaded> load(const TinyNemotron& f, Dtype type, std::uint32_t seed = 11) {
    auto loaded = std::make_unique<Loaded>();
    lm::testing::HostTensors tensors = lm::testing::randomNemotronTensors(f, seed);
    lm::testing::writeNemotronCheckpoint(loaded->folder.path(), f, tensors, true);
    if (type != Dtype::float32) {
        lm::testing::storeFloatTensorsAs(loaded->folder.path() / "model.safetensors", type);
    }
    loaded->model = std::dynamic_pointer_cast<NemotronHModel>(loadModel(loaded->folder.path()));
    return loaded;
}

LMInput::Text text(const std::vector<int>& tokens) { return LMInput::Text{tokenArray(tokens), std::nullopt}; }

std::vector<float> floats(const Array& logits) { return tensor::astype(logits, Dtype::float32).toVector<float>(); }

struct Decoded {
    std::vector<std::vector<float>> logits;
    double difference = 0;
};

// Prefills five tokens layer by layer into two caches, then decodes `steps` tokens through the fused step on a
// pool of `threads` and layer by layer beside it.
Decoded decode(NemotronHModel& model, std::size_t threads, int steps, const GenerateParameters& parameters = {}) {
    tensor::ThreadPool pool(threads);
    const LMInput::Text prompt = text({3, 17, 42, 8, 60});
    const KVCacheList fusedCache = model.newCache(parameters);
    const KVCacheList referenceCache = model.newCache(parameters);
    model.forward(prompt, fusedCache).logits.eval();
    model.forward(prompt, referenceCache).logits.eval();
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
        const std::vector<float> values = floats(*fused);
        const std::vector<float> reference = floats(model.forward(input, referenceCache).logits);
        decoded.difference = std::max(decoded.difference, relativeDifference(values, reference));
        decoded.logits.push_back(values);
        token = static_cast<int>(std::max_element(reference.begin(), reference.end()) - reference.begin());
    }
    for (std::size_t layer = 0; layer < fusedCache.size(); ++layer) {
        EXPECT_EQ(fusedCache[layer]->offset(), referenceCache[layer]->offset()) << "layer " << layer;
        if (const auto* mamba = dynamic_cast<const MambaCache*>(fusedCache[layer].get())) {
            const auto& reference = dynamic_cast<const MambaCache&>(*referenceCache[layer]);
            EXPECT_LT(relativeDifference(floats(*mamba->ssmState()), floats(*reference.ssmState())), 1e-2)
                << "layer " << layer;
        }
    }
    return decoded;
}

// Both paths quantise the same rows and round at the same points, and the router sums its logits in the same
// order; they differ only in the order of other float sums (norms, attention). In float32 that is far below the
// spread of the logits; in bfloat16 it moves a value across a rounding boundary now and then, where a missing
// norm, expert, shared expert or residual would be of the order of the spread itself. Any thread count gives the
// same values.
TEST(NemotronHTokenStepTests, FusedStepsMatchTheLayerByLayerPassOnAnyThreadCount) {
    SKIP_WITHOUT_FUSED_FORM();
    struct Case {
        const char* name;
        Dtype type;
        std::optional<int> maxKVSize;
        double tolerance;
    };
    const Case cases[] = {
        {"float32, plain caches", Dtype::float32, std::nullopt, 1e-5},
        {"float32, rotating caches of four tokens", Dtype::float32, 4, 1e-5},
        {"bfloat16, plain caches", Dtype::bfloat16, std::nullopt, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto loaded = load(TinyNemotron{}, c.type);
        ASSERT_NE(loaded->model, nullptr);
        GenerateParameters parameters;
        parameters.maxKVSize = c.maxKVSize;
        const Decoded one = decode(*loaded->model, 1, 6, parameters);
        const Decoded three = decode(*loaded->model, 3, 6, parameters);
        EXPECT_LT(one.difference, c.tolerance) << "off by " << one.difference;
        EXPECT_EQ(one.logits, three.logits);
    }
}

// The calls and models the fused step does not take leave the cache untouched, so the layer-by-layer pass can
// run them.
TEST(NemotronHTokenStepTests, CallsOutsideTheFusedFormAreLeftToTheLayerByLayerPass) {
    SKIP_WITHOUT_FUSED_FORM();
    const auto loaded = load(TinyNemotron{}, Dtype::float32);
    NemotronHModel& model = *loaded->model;
    tensor::ThreadPool pool(2);
    const KVCacheList cache = model.newCache(GenerateParameters{});
    EXPECT_FALSE(model.fusedTokenStep(text({1, 2}), cache, pool));
    {
        const tensor::kerneltest::ScopedDecodeActivations floatRows(tensor::DecodeActivations::float32);
        EXPECT_FALSE(model.fusedTokenStep(text({1}), cache, pool));
    }
    EXPECT_FALSE(model.fusedTokenStep(text({1}), KVCacheList{}, pool));
    EXPECT_FALSE(model.fusedTokenStep(text({1}), KVCacheList(cache.begin(), cache.end() - 1), pool));
    // A cache list whose Mamba2 entry is of another kind.
    KVCacheList swapped = cache;
    std::swap(swapped[0], swapped[1]);
    EXPECT_FALSE(model.fusedTokenStep(text({1}), swapped, pool));
    for (const auto& layer : cache) {
        EXPECT_EQ(layer->offset(), 0);
    }
    EXPECT_TRUE(model.fusedTokenStep(text({1}), cache, pool));
    for (const auto& layer : cache) {
        EXPECT_EQ(layer->offset(), 1);
    }

    // Float matrices are not of the int8 form.
    lm::testing::TemporaryFolder folder;
    lm::testing::HostTensors tensors = lm::testing::randomNemotronTensors(TinyNemotron{}, 11);
    lm::testing::writeNemotronCheckpoint(folder.path(), TinyNemotron{}, tensors, false);
    const auto plain = std::dynamic_pointer_cast<NemotronHModel>(loadModel(folder.path()));
    const KVCacheList plainCache = plain->newCache(GenerateParameters{});
    EXPECT_FALSE(plain->fusedTokenStep(text({1}), plainCache, pool));
    EXPECT_EQ(plainCache.front()->offset(), 0);
}

// Weights replaced after the first step (an adapter, a reload) are the ones the next step multiplies, the
// router's float weight among them.
TEST(NemotronHTokenStepTests, AStepAfterTheWeightsChangeUsesTheNewWeights) {
    SKIP_WITHOUT_FUSED_FORM();
    const auto loaded = load(TinyNemotron{}, Dtype::float32);
    const auto other = load(TinyNemotron{}, Dtype::float32, 12);
    NemotronHModel& model = *loaded->model;
    tensor::ThreadPool pool(2);
    ASSERT_TRUE(model.fusedTokenStep(text({3}), model.newCache(GenerateParameters{}), pool));

    model.update(other->model->parameters());
    const std::optional<Array> fused = model.fusedTokenStep(text({3}), model.newCache(GenerateParameters{}), pool);
    ASSERT_TRUE(fused);
    const Array expected = model.forward(text({3}), model.newCache(GenerateParameters{})).logits;
    EXPECT_LT(relativeDifference(floats(*fused), floats(expected)), 1e-4);
}

} // namespace lm::nemotron_h_token_step_tests
