/*
 * Checks the stream norm and the gated residual mixer against scalar loops, and the mixer's faster
 * paths against its layer-by-layer ops. A token's row is 256 wide: four streams of 64 side by
 * side, each normalised alone before the whole row feeds the projections. A call yields a 64-wide
 * mixed input, one injection weight per stream and the original array. Comparisons with the loops
 * allow a tolerance, while the one-token step must match the ops exactly. Parity capture selects
 * those ops, so it has to be off again before the step can be exercised.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGatedResidual.hpp"

#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace ploven {
namespace qwen4_exp_gated_residual_tests {

using namespace hybridModelTest;

// The norm stores its weight as an offset from one: a stored 0.25 scales by 1.25, and a stored
// zero leaves the normalised value as it is.
Vector onePlus(const Vector& weight) {
    Vector scale(weight);
    for (auto& w : scale) w += 1.0f;
    return scale;
}

TEST(Qwen4ExpRMSNorm, NormalisesWithOnePlusWeightPerGroup) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> groupSize;
        bool precomputed;
        Dtype dtype;
        float tolerance;
    };
    // Without a group size the row of 32 is one group, while 8 splits it into four that are
    // normalised separately. bfloat16 keeps only 8 significant bits, hence the much wider
    // tolerance.
    for (const Case& test : {Case{"plain", std::nullopt, false, Dtype::float32, 1e-5f},
                             Case{"plain, precomputed", std::nullopt, true, Dtype::float32, 1e-5f},
                             Case{"grouped", 8, false, Dtype::float32, 1e-5f},
                             Case{"grouped, precomputed", 8, true, Dtype::float32, 1e-5f},
                             Case{"bfloat16", 8, false, Dtype::bfloat16, 2e-2f}}) {
        SCOPED_TRACE(test.name);
        Qwen4ExpRMSNorm norm(32, test.groupSize, 1e-6f);
        randomize(norm, 4);
        // This has to follow randomize, because the scale is frozen from the weight held at this
        // moment.
        if (test.precomputed) {
            norm.precomputeEffectiveWeight();
        }
        const Array x = tensor::astype(randomArray({2, 3, 32}, 5), test.dtype);
        const Array y = norm(x);
        EXPECT_EQ(y.dtype(), test.dtype);
        EXPECT_EQ(y.shape(), x.shape());
        const Vector weight = values(norm.weight());
        Vector expected(values(x));
        const std::int64_t group = test.groupSize.value_or(32);
        // The row is copied before its groups are overwritten in place. With groups of 8, row 1
        // and group 2 use weights 16 to 23 and write elements 48 to 55.
        for (std::size_t row = 0; row < expected.size() / 32; ++row) {
            Vector part(expected.begin() + row * 32, expected.begin() + (row + 1) * 32);
            for (std::int64_t g = 0; g < 32 / group; ++g) {
                const Vector slice(part.begin() + g * group, part.begin() + (g + 1) * group);
                const Vector scale = onePlus(Vector(weight.begin() + g * group, weight.begin() + (g + 1) * group));
                const Vector normed = rmsNormRows(slice, group, scale, 1e-6f);
                std::copy(normed.begin(), normed.end(), expected.begin() + row * 32 + g * group);
            }
        }
        expectClose(values(y), expected, test.tolerance, "norm");
    }
}

// Precomputing comes before randomize here, so the new weight must have no effect on the result.
TEST(Qwen4ExpRMSNorm, EffectiveWeightIsFrozenWhenPrecomputed) {
    Qwen4ExpRMSNorm norm(4, std::nullopt, 1e-6f);
    norm.precomputeEffectiveWeight();
    randomize(norm, 1);
    const Array x = Array(std::vector<float>{1, 2, 3, 4}, {1, 4});
    // Still the initial scale of one: a plain RMS normalisation.
    expectClose(values(norm(x)), rmsNormRows(values(x), 4, Vector(4, 1.0f), 1e-6f), 1e-5f, "frozen");
}

// Without a precomputed weight the scale kept between calls follows the weight when it is updated.
TEST(Qwen4ExpRMSNorm, KeptScaleFollowsAnUpdatedWeight) {
    // The first call makes the norm keep a scale; without it the second could not show that a
    // stale one is dropped.
    Qwen4ExpRMSNorm norm(4, std::nullopt, 1e-6f);
    const Array x = Array(std::vector<float>{1, 2, 3, 4}, {1, 4});
    expectClose(values(norm(x)), rmsNormRows(values(x), 4, Vector(4, 1.0f), 1e-6f), 1e-5f, "initial");
    randomize(norm, 1);
    expectClose(values(norm(x)), rmsNormRows(values(x), 4, onePlus(values(norm.weight())), 1e-6f), 1e-5f, "updated");
}

// The third argument, true, gives the mixer its injection projection. The fixed seed gives mixers
// of the same shape the same weights, whatever their prefix or ablation.
std::shared_ptr<Qwen4ExpGatedResidual> makeMixer(const std::string& prefix = "attn_",
                                                 Qwen4ExpLayerBenchAblation ablation = Qwen4ExpLayerBenchAblation::none) {
    auto mixer = std::make_shared<Qwen4ExpGatedResidual>(tinyConfiguration(), 1e-6f, true, std::nullopt, prefix, ablation);
    randomize(*mixer, 21);
    return mixer;
}

// The mixer in plain loops: per-stream norm, low-rank mixing weights, weighted stream mean, injection weights.
std::pair<Vector, Vector> reference(Qwen4ExpGatedResidual& mixer, const Vector& x) {
    // These sizes restate the tiny configuration and must change with it: rows of 4 × 64 = 256 and
    // a bottleneck of 8. A mixer with another rank cannot be passed here.
    const std::int64_t h = 64, s = 4, width = h * s, rank = 8;
    const Vector weight = values(mixer.hcNorm()->weight());
    Vector n(x.size());
    for (std::size_t start = 0; start < x.size(); start += h) {
        // The norm's weight covers one row and repeats for each token: start 320 is block 5, so
        // stream 1 of the second row, scaled by weights 64 to 127.
        const std::size_t stream = (start / h) % s;
        const Vector scale = onePlus(Vector(weight.begin() + stream * h, weight.begin() + (stream + 1) * h));
        const Vector part = rmsNormRows(Vector(x.begin() + start, x.begin() + start + h), h, scale, 1e-6f);
        std::copy(part.begin(), part.end(), n.begin() + start);
    }
    const std::size_t rows = x.size() / width;
    Vector down = linear(matrixOf(*mixer.inputMixWeightDown()), n, width, rank);
    // The division by the stream count comes before silu, which is not linear, so swapping the two
    // would change the result.
    for (auto& v : down) v = silu(v / float(s));
    const Vector up = linear(matrixOf(*mixer.inputMixWeightUp()), down, rank, width);
    const Vector inject = linear(matrixOf(*mixer.blockInjectWeight()), n, width, s);
    Vector mixed(rows * h), weights(rows * s);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < h; ++c) {
            double sum = 0;
            // The gates weigh the normalised values, not the raw input, and the sum is divided by
            // the number of streams, not by the sum of the gates.
            for (std::int64_t k = 0; k < s; ++k) sum += sigmoid(up[r * width + k * h + c]) * n[r * width + k * h + c];
            mixed[r * h + c] = float(sum / s);
        }
        // Injection weights lie between 0 and 2, and a zero logit gives exactly 1.
        for (std::int64_t k = 0; k < s; ++k) weights[r * s + k] = 2 * sigmoid(inject[r * s + k] / float(s));
    }
    return {mixed, weights};
}

TEST(Qwen4ExpGatedResidual, MixesAndWeighsTheStreamsAsThePlainLoops) {
    for (const bool quantized : {false, true}) {
        SCOPED_TRACE(quantized ? "4-bit" : "float32");
        auto mixer = makeMixer();
        // Quantising comes before the reference reads the projections, so both sides work from the
        // quantised layers.
        if (quantized) {
            quantize4Bit(*mixer);
        }
        const Array x = randomArray({2, 3, 256}, 6);
        const auto out = (*mixer)(x);
        const auto [mixed, weights] = reference(*mixer, values(x));
        EXPECT_EQ(out.mixedInput.shape(), (tensor::Shape{2, 3, 64}));
        EXPECT_EQ(out.injectionWeights.shape(), (tensor::Shape{2, 3, 4}));
        // The input is handed back as the same array, not as an equal copy.
        EXPECT_TRUE(nn::isSameArray(out.original, x));
        expectClose(values(out.mixedInput), mixed, quantized ? 2e-2f : 1e-4f, "mixed");
        expectClose(values(out.injectionWeights), weights, quantized ? 2e-2f : 1e-4f, "injection");
        expectClose(values(mixer->mixedInput(x)), mixed, quantized ? 2e-2f : 1e-4f, "mixedInput");

        // The first result was taken before this call, so it comes from the path without
        // preparation and can serve as the expected value here.
        mixer->prepareCompiledPath();
        const auto compiled = (*mixer)(x);
        expectClose(values(compiled.mixedInput), values(out.mixedInput), 1e-6f, "compiled mixed");
        expectClose(values(compiled.injectionWeights), values(out.injectionWeights), 1e-6f, "compiled injection");
    }
}

// Rows of one token take the one-region step when the projections are packed; capturing takes the
// layer-by-layer ops, which the step rounds as: the same values for float32 and for bfloat16 rows and tables, with
// the stream norm's weight as it is now (frozen, or updated after the step made its plan), and for the final
// mixer's block input alone.
TEST(Qwen4ExpGatedResidual, OneTokenStepAgreesWithTheLayerByLayerOps) {
    struct Case {
        const char* name;
        Dtype type;
        bool bfloat16Parameters;
        bool frozenNormWeight;
    };
    for (const Case& c : {Case{"float32", Dtype::float32, false, false}, Case{"bfloat16", Dtype::bfloat16, true, false},
                          Case{"bfloat16 rows, float32 tables", Dtype::bfloat16, false, false},
                          Case{"bfloat16, frozen norm weight", Dtype::bfloat16, true, true}}) {
        SCOPED_TRACE(c.name);
        const Dtype type = c.type;
        Qwen4ExpTextConfiguration configuration = tinyConfiguration();
        configuration.hcLowrank = 32; // whole groups, so that the bottleneck's projection is packed too
        auto mixer = std::make_shared<Qwen4ExpGatedResidual>(configuration, 1e-6f, true, std::nullopt, "attn_",
                                                             Qwen4ExpLayerBenchAblation::none);
        randomize(*mixer, 22);
        quantize4Bit(*mixer);
        if (c.bfloat16Parameters) {
            // Only float32 arrays are converted; the packed integer weights keep their type.
            auto flat = mixer->parameters().flattened();
            for (auto& [name, array] : flat) {
                if (array.dtype() == Dtype::float32) array = tensor::astype(array, Dtype::bfloat16);
            }
            mixer->update(nn::ModuleParameters::unflattened(flat), nn::VerifyUpdate::none);
        }
        // The final mixer has no injection projection and serves the block input alone.
        auto final = std::make_shared<Qwen4ExpGatedResidual>(configuration, 1e-6f, false, std::nullopt, "",
                                                             Qwen4ExpLayerBenchAblation::none);
        // Quantising first gives the final mixer the same parameter names as the source, which the
        // fully verified update below relies on.
        quantize4Bit(*final);
        auto flat = mixer->parameters().flattened();
        // The test matches names that start with the injection projection's, since this mixer has
        // no place for them. With the remaining arrays shared, its block input must equal the
        // other mixer's bit for bit.
        std::erase_if(flat, [](const auto& entry) { return entry.first.rfind("block_inject_weight", 0) == 0; });
        final->update(nn::ModuleParameters::unflattened(flat), nn::VerifyUpdate::all);
        // Freezing follows the conversion, so the kept scale comes from the converted weight, and
        // precedes the first call, so the step's plan is made with it.
        if (c.frozenNormWeight) {
            mixer->hcNorm()->precomputeEffectiveWeight();
            final->hcNorm()->precomputeEffectiveWeight();
        }
        // Six requests' tokens, as a batched decode step has them: more rows than one call of the kernel takes.
        const Array tokens = tensor::astype(randomArray({6, 1, 256}, 10), type);
        // Runs the step, then the ops on the same tokens, and requires equal types and values.
        // Capture is switched off before mixedInput is called, so that call takes the step too.
        // The ops' values are returned for comparison across weight updates.
        const auto expectTheOps = [&](const char* what) {
            SCOPED_TRACE(what);
            const auto step = (*mixer)(tokens);
            mixer->setParityCapture(true);
            const auto ops = (*mixer)(tokens);
            mixer->setParityCapture(false);
            EXPECT_EQ(step.mixedInput.dtype(), ops.mixedInput.dtype());
            EXPECT_EQ(step.injectionWeights.dtype(), ops.injectionWeights.dtype());
            EXPECT_EQ(step.mixedInput.shape(), ops.mixedInput.shape());
            EXPECT_EQ(values(step.mixedInput), values(ops.mixedInput));
            EXPECT_EQ(values(step.injectionWeights), values(ops.injectionWeights));
            EXPECT_EQ(values(mixer->mixedInput(tokens)), values(ops.mixedInput));
            return values(ops.mixedInput);
        };
        const Vector before = expectTheOps("first token");
        EXPECT_EQ(values(final->mixedInput(tokens)), before);
        // A new norm weight once the steps have their plans; a frozen one stays.
        const Array weight = tensor::astype(randomArray({256}, 30), mixer->hcNorm()->weight().dtype());
        // Both norms receive the same array, already in the type of the weight it replaces, so
        // only the values change.
        for (Qwen4ExpRMSNorm* norm : {mixer->hcNorm().get(), final->hcNorm().get()}) {
            const std::vector<std::pair<std::string, Array>> update{{"weight", weight}};
            norm->update(nn::ModuleParameters::unflattened(update), nn::VerifyUpdate::all);
        }
        const Vector after = expectTheOps("norm weight updated");
        // The check works both ways: a frozen scale must give the old output, and any other must
        // give a different one. Agreement of step and ops alone would not show that both had
        // ignored the new weight.
        EXPECT_EQ(before == after, c.frozenNormWeight);
        EXPECT_EQ(values(final->mixedInput(tokens)), after);

        // A non-finite stream falls back to the ops, whose NaN it keeps.
        const Array broken = tensor::where(tensor::equal(tensor::arange(0, 256, 1, Dtype::int32), Array(3)),
                                           tensor::astype(Array(std::numeric_limits<float>::quiet_NaN()), type), tokens);
        // Column 3 of every row becomes NaN. It lies in stream 0, whose norm spreads it over that
        // stream's 64 values, so the stream mean at column 0 is NaN as well.
        EXPECT_TRUE(std::isnan(values((*mixer)(broken).mixedInput)[0]));
        EXPECT_TRUE(std::isnan(values(final->mixedInput(broken))[0]));
    }
}

// The mixer is left as constructed, not randomised. Its logits are then zero: each gate is
// sigmoid(0) = 0.5, which halves the mean, and each injection weight is 2 × 0.5 = 1.
TEST(Qwen4ExpGatedResidual, ZeroLogitsHalveTheMeanAndInjectWithOne) {
    auto mixer = std::make_shared<Qwen4ExpGatedResidual>(tinyConfiguration(), 1e-6f, true, std::nullopt, "",
                                                         Qwen4ExpLayerBenchAblation::none);
    const Array x = randomArray({1, 2, 256}, 7);
    const auto out = (*mixer)(x);
    Vector expected(2 * 64);
    // Rows of 64 treat each stream alone: the two tokens hold 512 values, so eight streams are
    // normalised, with the initial scale of one.
    const Vector normed = rmsNormRows(values(x), 64, Vector(64, 1.0f), 1e-6f);
    for (std::size_t r = 0; r < 2; ++r)
        for (std::size_t c = 0; c < 64; ++c) {
            double sum = 0;
            for (std::size_t k = 0; k < 4; ++k) sum += normed[r * 256 + k * 64 + c];
            expected[r * 64 + c] = float(0.5 * sum / 4);
        }
    expectClose(values(out.mixedInput), expected, 1e-5f, "mixed");
    expectClose(values(out.injectionWeights), Vector(8, 1.0f), 1e-6f, "injection");
}

// The weights are randomised, yet the expected mean is of the raw input, so neither norm nor gates
// may take part. The injection weights must be exactly one, hence the tolerance of zero.
TEST(Qwen4ExpGatedResidual, HyperAblationTakesThePlainMean) {
    auto mixer = makeMixer("attn_", Qwen4ExpLayerBenchAblation::hyper);
    const Array x = randomArray({1, 1, 256}, 8);
    const auto out = (*mixer)(x);
    const Vector in = values(x);
    Vector mean(64);
    for (std::size_t c = 0; c < 64; ++c) mean[c] = (in[c] + in[64 + c] + in[128 + c] + in[192 + c]) / 4;
    expectClose(values(out.mixedInput), mean, 1e-6f, "mean");
    expectClose(values(out.injectionWeights), Vector(4, 1.0f), 0, "weights");
}

TEST(Qwen4ExpGatedResidual, CaptureNeedsAPrefix) {
    const Array x = randomArray({1, 1, 256}, 9);
    auto prefixed = makeMixer("mlp_");
    prefixed->setParityCapture(true);
    (*prefixed)(x);
    // The prefix becomes part of the recorded names, which keeps the entries of different mixers
    // apart.
    EXPECT_EQ(prefixed->lastParityCapture().size(), 3u);
    EXPECT_EQ(prefixed->lastParityCapture().count("mlp_injection"), 1u);
    prefixed->setParityCapture(false);
    // Switching capture off also drops what was recorded, so results must be read before that.
    EXPECT_TRUE(prefixed->lastParityCapture().empty());

    auto unprefixed = makeMixer("");
    unprefixed->setParityCapture(true);
    // With an empty prefix nothing is recorded, even with capture on and the compiled path
    // prepared.
    unprefixed->prepareCompiledPath();
    (*unprefixed)(x);
    EXPECT_TRUE(unprefixed->lastParityCapture().empty());
}

}  // namespace qwen4_exp_gated_residual_tests
}  // namespace ploven
