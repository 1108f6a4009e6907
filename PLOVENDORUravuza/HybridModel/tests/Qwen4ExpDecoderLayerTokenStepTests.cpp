#include "PLOVENDORUravuza/HybridModel/Qwen4ExpDecoderLayer.hpp"

#include "Libraries/LM/ArraysCache.hpp"
#include "Libraries/NN/Linear.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/ops/quantized/Int8DotKernels.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGatedResidual.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAAttention.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQSAKVCache.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/Qwen4ExpMRoPE.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ploven {
namespace qwen4_exp_decoder_layer_token_step_tests {

using namespace hybridModelTest;

// Whether this build's kernels have the int8 decode form the one-region steps are made of (the portable kernels of
// the sanitizer builds may not), for the 4-bit groups of 32 the layers are packed in.
bool int8FormAvailable() { return tensor::quantized::dotsInt8({4, tensor::quantized::ValueCodec::integer, 5}); }

#define SKIP_WITHOUT_INT8_FORM() \
    if (!int8FormAvailable()) GTEST_SKIP() << "this build's kernels have no int8 decode form"

// The tiny shapes with a bottleneck of a whole group, so that every product of the layer is packed.
Qwen4ExpTextConfiguration packedConfiguration() {
    Qwen4ExpTextConfiguration c = tinyConfiguration();
    c.hcLowrank = 32;
    return c;
}

// Random weights for `module`, its float parameters stored as `type` (but for the convolution's and the gates'
// where `wideConvolution`, which then runs in float32 as a checkpoint's float32 weights make it), packed at 4 bits.
void randomPacked(nn::Module& module, Dtype type, std::uint64_t seed, bool wideConvolution = false) {
    randomize(module, seed);
    auto flat = module.parameters().flattened();
    for (auto& [name, array] : flat) {
        const bool wide = name.find("conv1d") != std::string::npos || name.find("dt_bias") != std::string::npos ||
                          name.find("A_log") != std::string::npos;
        if (!(wideConvolution && wide)) {
            array = tensor::astype(array, type);
        }
    }
    module.update(nn::ModuleParameters::unflattened(flat), nn::VerifyUpdate::all);
    quantize4Bit(module);
}

// Layer 0 of the tiny shapes (linear attention) or layer 1 (full attention), random and packed.
std::shared_ptr<Qwen4ExpDecoderLayer> packedLayer(Dtype type, std::uint64_t seed, bool wideConvolution = false,
                                                  std::int64_t index = 0) {
    auto layer = std::make_shared<Qwen4ExpDecoderLayer>(packedConfiguration(), index, Qwen4ExpDecoderLayer::Options{});
    randomPacked(*layer, type, seed, wideConvolution);
    return layer;
}

// Bits of every value, so that equal arrays compare equal whatever they hold.
std::vector<std::uint8_t> bitsOf(const Array& a) {
    const Array dense = tensor::contiguous(a);
    const auto* bytes = static_cast<const std::uint8_t*>(dense.rawData());
    return {bytes, bytes + dense.nbytes()};
}

Array streams(std::int64_t rows, std::int64_t tokens, Dtype type, std::uint64_t seed) {
    const std::int64_t width = packedConfiguration().hiddenSize * packedConfiguration().hcCount;
    return tensor::astype(randomArray({rows, tokens, width}, seed), type);
}

Array tokenIDs(std::int64_t rows, std::int64_t tokens) { return tensor::zeros({rows, tokens}, Dtype::int32); }

// f on the calling thread alone: a region opened inside a chunk has no other threads.
template <class F>
void onOneThread(F&& f) {
    tensor::ThreadPool::shared().parallelFor(1, 1, [&](std::size_t, std::size_t) { f(); });
}

struct StepCase {
    const char* name;
    Dtype type;
    std::int64_t rows;
    bool oneThread;
    bool wideConvolution = false;
};

// Prefills two caches alike through the layers' own path, then steps both: the one-region step in one, the
// layer-by-layer path in the other. Every step's output and the caches must agree bit for bit.
TEST(Qwen4ExpDecoderLayerTokenStep, GivesTheLayerByLayerBitsForSingleAndBatchedStepsOnAnyThreadCount) {
    SKIP_WITHOUT_INT8_FORM();
    const StepCase cases[] = {
        {"one request, float32, every thread", Dtype::float32, 1, false},
        {"one request, float32, one thread", Dtype::float32, 1, true},
        {"one request, bfloat16, every thread", Dtype::bfloat16, 1, false},
        {"three requests, bfloat16, every thread", Dtype::bfloat16, 3, false},
        {"three requests, bfloat16, one thread", Dtype::bfloat16, 3, true},
        {"eight requests, float32, every thread", Dtype::float32, 8, false},
        {"one request, bfloat16, float32 convolution, every thread", Dtype::bfloat16, 1, false, true},
        {"four requests, bfloat16, float32 convolution, one thread", Dtype::bfloat16, 4, true, true},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layer = packedLayer(c.type, 70, c.wideConvolution);
        lm::ArraysCache fused(2), reference(2);
        const Array prompt = streams(c.rows, 5, c.type, 80);
        layer->layerByLayer(prompt, tokenIDs(c.rows, 5), std::nullopt, &fused, std::nullopt).eval();
        layer->layerByLayer(prompt, tokenIDs(c.rows, 5), std::nullopt, &reference, std::nullopt).eval();
        for (std::uint64_t step = 0; step < 3; ++step) {
            const Array x = streams(c.rows, 1, c.type, 90 + step);
            std::optional<Array> out;
            const auto run = [&] { out = layer->tokenStep(x, &fused); };
            if (c.oneThread) {
                onOneThread(run);
            } else {
                run();
            }
            ASSERT_TRUE(out.has_value()) << "step " << step << ": the one-region step was not taken";
            const Array expected = layer->layerByLayer(x, tokenIDs(c.rows, 1), std::nullopt, &reference, std::nullopt);
            EXPECT_EQ(out->shape(), expected.shape());
            EXPECT_EQ(out->dtype(), expected.dtype());
            EXPECT_EQ(bitsOf(*out), bitsOf(expected)) << "step " << step;
        }
        EXPECT_EQ(fused.offset(), reference.offset());
        for (int slot = 0; slot < 2; ++slot) {
            ASSERT_TRUE(fused[slot] && reference[slot]) << "slot " << slot;
            EXPECT_EQ(bitsOf(*fused[slot]), bitsOf(*reference[slot])) << "slot " << slot;
        }
    }
}

// Both layers of the tiny shapes (linear attention, then full attention, whose decode rows take the mixture's half in
// one region after the attention's own path) under the final mixer and a head: the logits of every step, one
// request and a batch, on one thread and on the pool, bit for bit those of the layer-by-layer path.
TEST(Qwen4ExpDecoderLayerTokenStep, TheLayersGiveTheLayerByLayerLogitsForSingleAndBatchedStepsOnAnyThreadCount) {
    SKIP_WITHOUT_INT8_FORM();
    const Qwen4ExpTextConfiguration configuration = packedConfiguration();
    const StepCase cases[] = {
        {"one request, bfloat16, every thread", Dtype::bfloat16, 1, false},
        {"three requests, bfloat16, every thread", Dtype::bfloat16, 3, false},
        {"three requests, float32, one thread", Dtype::float32, 3, true},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::shared_ptr<Qwen4ExpDecoderLayer>> layers{packedLayer(c.type, 74, false, 0),
                                                                        packedLayer(c.type, 75, false, 1)};
        Qwen4ExpGatedResidual finalMixer(configuration, 1e-6f, false, std::nullopt, "",
                                         Qwen4ExpLayerBenchAblation::none);
        randomPacked(finalMixer, c.type, 76);
        nn::Linear head(configuration.hiddenSize, configuration.vocabSize, false);
        randomize(head, 77);
        const auto caches = [&] {
            return lm::KVCacheList{std::make_shared<lm::ArraysCache>(2),
                                   std::make_shared<Qwen4ExpQSAKVCache>(4, configuration.indexerBudget,
                                                                        configuration.indexerCompressRatio)};
        };
        const lm::KVCacheList stepped = caches(), reference = caches();
        // The logits after the rows `x` [rows, tokens, S·H] at `offset`, through the layers' own calls or their
        // layer-by-layer path.
        const auto logits = [&](Array x, const lm::KVCacheList& cache, std::int64_t offset, bool layerByLayer) {
            const std::int64_t tokens = x.dim(1);
            const Array positions = Qwen4ExpMRoPE::textPositionIDs(tokens, offset);
            const Array ids = tokenIDs(c.rows, tokens);
            for (std::size_t i = 0; i < layers.size(); ++i) {
                std::optional<Array> mask;
                if (!layers[i]->isLinear() && tokens > 1) {
                    mask = Qwen4ExpQSAAttention::causalMask(c.rows, tokens, offset + tokens, offset);
                }
                x = layerByLayer ? layers[i]->layerByLayer(x, ids, mask, cache[i].get(), positions)
                                 : (*layers[i])(x, ids, mask, cache[i].get(), positions);
            }
            return head(finalMixer.mixedInput(x));
        };
        const Array prompt = streams(c.rows, 5, c.type, 180);
        logits(prompt, stepped, 0, true).eval();
        logits(prompt, reference, 0, true).eval();
        for (std::int64_t step = 0; step < 3; ++step) {
            const Array x = streams(c.rows, 1, c.type, 190 + static_cast<std::uint64_t>(step));
            ASSERT_TRUE(layers[1]->channelStep(x).has_value()) << "the mixture's one-region step was not taken";
            std::optional<Array> out;
            const auto run = [&] { out = logits(x, stepped, 5 + step, false); };
            if (c.oneThread) {
                onOneThread(run);
            } else {
                run();
            }
            const Array expected = logits(x, reference, 5 + step, true);
            EXPECT_EQ(bitsOf(*out), bitsOf(expected)) << "step " << step;
        }
    }
}

// What the one-region step does not take it leaves to the layer-by-layer path, the cache as it was.
TEST(Qwen4ExpDecoderLayerTokenStep, LeavesOtherCallsAndNonFiniteRowsToTheLayerByLayerPath) {
    SKIP_WITHOUT_INT8_FORM();
    const auto layer = packedLayer(Dtype::float32, 71);
    lm::ArraysCache cache(2);
    layer->layerByLayer(streams(2, 3, Dtype::float32, 81), tokenIDs(2, 3), std::nullopt, &cache, std::nullopt).eval();
    const std::vector<std::uint8_t> state = bitsOf(*cache[1]);
    const int offset = cache.offset();

    EXPECT_FALSE(layer->tokenStep(streams(2, 2, Dtype::float32, 82), &cache)) << "two tokens a row";
    EXPECT_FALSE(layer->tokenStep(streams(9, 1, Dtype::float32, 83), &cache)) << "more rows than a decode step's";
    EXPECT_FALSE(layer->tokenStep(streams(2, 1, Dtype::float32, 84), nullptr)) << "no cache";
    Array poisoned = streams(2, 1, Dtype::float32, 85);
    poisoned.mutableData<float>()[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(layer->tokenStep(poisoned, &cache)) << "a value that is not finite";
    EXPECT_EQ(cache.offset(), offset);
    EXPECT_EQ(bitsOf(*cache[1]), state);

    // The full-attention layer keeps its own path.
    const auto full = packedLayer(Dtype::float32, 72, false, 1);
    EXPECT_FALSE(full->tokenStep(streams(1, 1, Dtype::float32, 86), &cache));

    // With the products on float activations the router's packed forms are not the decode step's.
    {
        FloatActivations floats;
        EXPECT_FALSE(layer->tokenStep(streams(2, 1, Dtype::float32, 87), &cache));
    }
    EXPECT_TRUE(layer->tokenStep(streams(2, 1, Dtype::float32, 88), &cache));
    EXPECT_EQ(cache.offset(), offset + 1);
}

}  // namespace qwen4_exp_decoder_layer_token_step_tests
}  // namespace ploven
