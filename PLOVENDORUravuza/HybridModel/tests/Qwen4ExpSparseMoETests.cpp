/*
 * Tests the sparse mixture-of-experts block against a reference written in plain loops and against
 * its own alternative paths. A builder fills the block with seeded weights and returns their float
 * values as the layer sees them, so the reference can repeat the computation for dense and packed
 * layers. Further tests hold the one-token step and its router to the results of the general path,
 * sometimes bit for bit. The rest cover routing weights, ablations, limits on the expert count and
 * stage profiling. Several tests hold a scope object that keeps decode products out of the int8
 * form.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpSparseMoE.hpp"

#include "Libraries/LM/Models/ExpertsStep.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Join.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"
#include "Libraries/Tensor/ops/Sort.hpp"
#include "Libraries/Tensor/ops/quantized/Quantized.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>

namespace Qwen4ExpSparseMoETests {

using namespace ploven;
using namespace ploven::hybridModelTest;
using Ablation = Qwen4ExpLayerBenchAblation;

constexpr std::int64_t H = 64, E = 8, I = 32, SI = 64;

Qwen4ExpTextConfiguration moeConfiguration() {
    auto c = tinyConfiguration();
    c.numExperts = E;
    c.sharedExpertIntermediateSize = SI;
    return c;
}

// The tests fill this struct by position, as in {std::nullopt, false} for a dense block of the
// other variant. Moving a field changes what those lists mean, and may still compile.
struct Options {
    std::optional<Qwen4ExpQuantizationSpec> quantization;
    // False selects the other checkpoint variant, whose router and shared gate are packed even
    // when no quantisation is given.
    bool standard = true;
    // When empty, the configuration's own count applies, which is 2 here.
    std::optional<std::int64_t> routedExpertCount;
    std::shared_ptr<Qwen4ExpMoEStageProfiler> profiler;
    bool normalizeTopK = true;
    Qwen4ExpFusionLevel fusion = Qwen4ExpFusionLevel::none;
};

// Float copies of every weight matrix the reference multiplies with, by parameter path.
using FloatWeights = std::map<std::string, std::vector<float>>;

// A mixture whose weights are seeded random values; quantised layers get the packing of random matrices.
// Returns it with the float value of every matrix as the layer sees it (dequantised where packed).
std::pair<std::shared_ptr<Qwen4ExpSparseMoE>, FloatWeights> makeMoE(const Options& options) {
    auto moe = std::make_shared<Qwen4ExpSparseMoE>(moeConfiguration(), options.normalizeTopK, options.quantization,
                                                   std::nullopt, options.fusion, Ablation::none, options.profiler,
                                                   options.routedExpertCount, options.standard);
    // The map is walked in path order, so a matrix gets the same seed on each run. Adding a path
    // shifts the seeds of those sorted after it.
    const std::map<std::string, tensor::Shape> matrices{
        {"gate", {E, H}},
        {"switch_mlp.gate_proj", {E, I, H}},
        {"switch_mlp.up_proj", {E, I, H}},
        {"switch_mlp.down_proj", {E, H, I}},
        {"shared_expert.gate_proj", {SI, H}},
        {"shared_expert.up_proj", {SI, H}},
        {"shared_expert.down_proj", {H, SI}},
        {"shared_expert_gate", {1, H}},
    };
    const auto parameters = moe->parameters().flattened();
    // The result is optional because a missing scales entry is how the loop below recognises a
    // dense layer.
    const auto find = [&](const std::string& name) -> std::optional<tensor::Array> {
        for (const auto& [key, value] : parameters) {
            if (key == name) return value;
        }
        return std::nullopt;
    };
    std::vector<std::pair<std::string, tensor::Array>> updates;
    FloatWeights floats;
    std::uint64_t seed = 20;
    for (const auto& [path, shape] : matrices) {
        // The seed advances for dense and packed layers alike, so both kinds of block start from
        // the same random matrices.
        const tensor::Array w = randomArray(shape, seed++, 0.15);
        const auto scales = find(path + ".scales");
        if (!scales) {
            updates.emplace_back(path + ".weight", w);
            floats[path] = w.toVector<float>();
            continue;
        }
        // The packing is read back from the shapes, as it may differ between layers. With 64
        // columns and 2 scales per row, the group size is 64 / 2 = 32.
        const int groupSize = int(shape.back() / scales->dim(-1));
        // A word has 32 bits, so 8 words for 64 columns give 32 * 8 / 64 = 4 bits per value.
        const int bits = int(32 * find(path + ".weight")->dim(-1) / shape.back());
        // The matrix is cast to the type of the layer's scales first, so the new tables are made
        // in the type that the layer already holds.
        const auto packed = tensor::quantize(tensor::astype(w, scales->dtype()), groupSize, bits);
        updates.emplace_back(path + ".weight", packed.weight);
        updates.emplace_back(path + ".scales", packed.scales);
        updates.emplace_back(path + ".biases", *packed.biases);
        // The reference gets the values after packing, so rounding lost in quantisation does not
        // count against the layer.
        floats[path] = tensor::dequantize(packed.weight, packed.scales, packed.biases, groupSize, bits,
                                          tensor::QuantizationMode::affine, tensor::Dtype::float32)
                           .toVector<float>();
    }
    // A misspelt path fails here instead of leaving a layer with its initial weights.
    moe->update(nn::ModuleParameters::unflattened(updates), nn::VerifyUpdate::noUnusedKeys);
    return {moe, floats};
}

// Multiplies one row-major matrix, starting at the given offset, by a vector. The offset picks an
// expert out of the stacked weights: expert 5 of a 32 by 64 projection starts at 5 * 32 * 64 =
// 10240. Sums are kept in double so that the reference adds little rounding of its own.
std::vector<double> product(const std::vector<float>& matrix, std::size_t offset, std::int64_t rows,
                            std::int64_t columns, const std::vector<double>& x) {
    std::vector<double> y(std::size_t(rows), 0);
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < columns; ++c)
            y[std::size_t(r)] += matrix[offset + std::size_t(r * columns + c)] * x[std::size_t(c)];
    }
    return y;
}

double silu(double v) {
    return v / (1 + std::exp(-v));
}

// The mixture in plain loops: softmax router, the k best experts, each a gated MLP, weighted, plus the gated
// shared expert.
std::vector<float> reference(const FloatWeights& w, const std::vector<float>& x, std::int64_t tokens, std::int64_t k) {
    std::vector<float> out;
    for (std::int64_t t = 0; t < tokens; ++t) {
        // Batch and sequence axes are already flattened, so token t is simply the t-th run of H
        // floats.
        const std::vector<double> row(x.begin() + t * H, x.begin() + (t + 1) * H);
        const auto logits = product(w.at("gate"), 0, E, H, row);
        std::vector<double> probabilities(E);
        // Taking the largest logit off all of them leaves the softmax unchanged and keeps the
        // exponentials at 1 or below, so they cannot overflow.
        const double top = *std::max_element(logits.begin(), logits.end());
        double total = 0;
        // The inner assignment stores the unnormalised value and adds it to the total in the same
        // step; the next line divides by that total.
        for (std::int64_t e = 0; e < E; ++e) total += probabilities[e] = std::exp(logits[e] - top);
        for (auto& p : probabilities) p /= total;
        std::vector<std::int64_t> order(E);
        std::iota(order.begin(), order.end(), 0);
        // std::sort leaves the order of equal logits open, so this reference suits random routers,
        // not ones with tied rows at the cut.
        std::sort(order.begin(), order.end(), [&](auto a, auto b) { return logits[a] > logits[b]; });
        order.resize(std::size_t(k));
        double chosen = 0;
        // Two chosen experts with probabilities 0.5 and 0.25 sum to 0.75 and so get weights 2/3
        // and 1/3.
        for (auto e : order) chosen += probabilities[std::size_t(e)];
        std::vector<double> y(H, 0);
        for (auto e : order) {
            // Both variants weigh the chosen experts by their probabilities renormalised over the chosen ones.
            const double weight = probabilities[std::size_t(e)] / chosen;
            const auto g = product(w.at("switch_mlp.gate_proj"), std::size_t(e * I * H), I, H, row);
            const auto u = product(w.at("switch_mlp.up_proj"), std::size_t(e * I * H), I, H, row);
            std::vector<double> a(I);
            // The gate projection passes through the activation and scales the up projection
            // element by element; swapping the two would change the result.
            for (std::int64_t i = 0; i < I; ++i) a[i] = silu(g[i]) * u[i];
            const auto d = product(w.at("switch_mlp.down_proj"), std::size_t(e * H * I), H, I, a);
            for (std::int64_t h = 0; h < H; ++h) y[h] += weight * d[h];
        }
        const auto g = product(w.at("shared_expert.gate_proj"), 0, SI, H, row);
        const auto u = product(w.at("shared_expert.up_proj"), 0, SI, H, row);
        std::vector<double> a(SI);
        for (std::int64_t i = 0; i < SI; ++i) a[i] = silu(g[i]) * u[i];
        const auto shared = product(w.at("shared_expert.down_proj"), 0, H, SI, a);
        // The shared expert's gate is one sigmoid value per token, applied to its whole output and
        // independent of the routing weights.
        const double gate = 1 / (1 + std::exp(-product(w.at("shared_expert_gate"), 0, 1, H, row)[0]));
        for (std::int64_t h = 0; h < H; ++h) out.push_back(float(y[h] + gate * shared[h]));
    }
    return out;
}

TEST(Qwen4ExpSparseMoE, MatchesThePlainReferenceInFloatAndPacked) {
    // Lives until the end of the test, so the packed products run on float activations and the
    // tight tolerances can hold.
    const FloatActivations floatActivations;
    struct Case {
        const char* name;
        Options options;
        float tolerance;
    };
    const std::vector<Case> cases{
        {"float32 experts", {}, 2e-5f},
        {"4-bit experts and shared expert", {Qwen4ExpQuantizationSpec(32, 4, tensor::QuantizationMode::affine)}, 2e-4f},
        {"8-bit router and gate of the other checkpoint", {std::nullopt, false}, 2e-5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [moe, weights] = makeMoE(c.options);
        // The first shape is a single token and the second a batch of sequences, so both ways
        // through the block meet the reference.
        for (const tensor::Shape& shape : {tensor::Shape{1, 1, H}, tensor::Shape{2, 5, H}}) {
            const tensor::Array x = randomArray(shape, 9);
            const tensor::Array y = (*moe)(x);
            EXPECT_EQ(y.shape(), shape);
            // The token count comes from the element count: {2, 5, 64} holds 640 values, which is
            // 10 tokens. The final 2 is the configured number of experts per token.
            expectClose(values(y), reference(weights, x.toVector<float>(), x.size() / H, 2), c.tolerance, c.name);
        }
    }
}

// Every floating parameter of the module as bfloat16, as a checkpoint stores its tables and norms.
void toBfloat16(nn::Module& module) {
    auto flat = module.parameters().flattened();
    for (auto& [name, array] : flat) {
        // Packed weights are integer words and must stay as they are; only float32 arrays, such as
        // scales, biases and dense matrices, are converted.
        if (array.dtype() == tensor::Dtype::float32) {
            array = tensor::astype(array, tensor::Dtype::bfloat16);
        }
    }
    module.update(nn::ModuleParameters::unflattened(flat), nn::VerifyUpdate::none);
}

// One token alone takes the one-pass step over the pool; the same tokens as one sequence take the gathered
// products, which the step must agree with: the routed experts and the gated shared expert of every token.
TEST(Qwen4ExpSparseMoE, OneTokenAgreesWithTheSameTokenInASequence) {
    struct Case {
        const char* name;
        bool standard;
        tensor::Dtype type;
        bool bfloat16Tables; // else the experts keep the float32 tables of their quantisation
        float tolerance;
    };
    const std::vector<Case> cases{
        {"standard, float32", true, tensor::Dtype::float32, false, 2e-5f},
        {"other checkpoint, float32", false, tensor::Dtype::float32, false, 2e-5f},
        {"standard, bfloat16", true, tensor::Dtype::bfloat16, true, 2e-2f},
        {"standard, bfloat16 rows and float32 expert tables", true, tensor::Dtype::bfloat16, false, 2e-2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [moe, weights] = makeMoE({Qwen4ExpQuantizationSpec(32, 4, tensor::QuantizationMode::affine), c.standard});
        if (c.bfloat16Tables) {
            toBfloat16(*moe);
        }
        const tensor::Array tokens = tensor::astype(randomArray({1, 3, H}, 9), c.type);
        const tensor::Array sequence = (*moe)(tokens);
        // The same tokens as a decode step of three requests: each row bit for bit what it gets alone.
        const tensor::Array step = (*moe)(tensor::reshape(tokens, {3, 1, H}));
        EXPECT_EQ(step.shape(), (tensor::Shape{3, 1, H}));
        for (std::int64_t t = 0; t < 3; ++t) {
            // The slice keeps the sequence axis, so the block sees {1, 1, H}. Its result is held
            // to the sequence within a tolerance, but to the batched step exactly.
            const tensor::Array alone = (*moe)(tensor::sliceAxis(tokens, 1, t, t + 1));
            EXPECT_EQ(alone.dtype(), sequence.dtype());
            expectClose(values(alone), values(tensor::sliceAxis(sequence, 1, t, t + 1)), c.tolerance, c.name);
            EXPECT_EQ(values(alone), values(tensor::sliceAxis(step, 0, t, t + 1))) << "request " << t;
        }
        // Weights replaced after a step reach the next one: the shared expert's gate and up matrices swapped.
        auto flat = moe->parameters().flattened();
        // The map keeps the arrays as they were before the loop. Reading the partner from flat
        // instead would find one already replaced, and both projections would end up with the same
        // matrix.
        std::map<std::string, tensor::Array> byName(flat.begin(), flat.end());
        for (auto& [name, array] : flat) {
            const std::string gatePrefix = "shared_expert.gate_proj.", upPrefix = "shared_expert.up_proj.";
            if (name.starts_with(gatePrefix)) {
                // The suffix carries over, so weight, scales and biases move together. Both
                // projections have the same shape, and the swapped tables therefore fit.
                array = byName.at(upPrefix + name.substr(gatePrefix.size()));
            } else if (name.starts_with(upPrefix)) {
                array = byName.at(gatePrefix + name.substr(upPrefix.size()));
            }
        }
        moe->update(nn::ModuleParameters::unflattened(flat), nn::VerifyUpdate::none);
        const tensor::Array swapped = (*moe)(tokens);
        // The activation acts on the gate side only, so the swap must change the output. This
        // confirms that the comparison below sees new weights.
        EXPECT_NE(values(swapped), values(sequence));
        // A step that kept data prepared from the old weights would still match the earlier
        // sequence, and fail here.
        expectClose(values((*moe)(tensor::sliceAxis(tokens, 1, 0, 1))), values(tensor::sliceAxis(swapped, 1, 0, 1)),
                    c.tolerance, c.name);
    }
}

// The router's rows of experts 1, 3 and 6 made those of expert 5 (packed tables too): their logits tie exactly.
void tieRouterRows(Qwen4ExpSparseMoE& moe) {
    auto flat = moe.parameters().flattened();
    for (auto& [name, array] : flat) {
        // The dot in the prefix limits this to the router: neither shared_expert_gate nor the
        // experts' gate_proj matches it.
        if (name.starts_with("gate.")) {
            std::vector<tensor::Array> rows;
            for (std::int64_t e = 0; e < E; ++e) {
                // Rows 0 to 7 are taken from 0, 5, 2, 5, 4, 5, 5 and 7, so experts 1, 3, 5 and 6
                // score alike.
                const std::int64_t from = e == 1 || e == 3 || e == 6 ? 5 : e;
                rows.push_back(tensor::sliceAxis(array, 0, from, from + 1));
            }
            array = tensor::contiguous(tensor::concatenate(rows, 0));
        }
    }
    moe.update(nn::ModuleParameters::unflattened(flat), nn::VerifyUpdate::none);
}

// Whether packed layers take the int8 row form here (the kernels of some builds lack it).
bool int8RowsTaken() {
    // Probes a small 4-bit layer at run time, so the tests can tell a missing kernel from a router
    // that wrongly declines.
    const nn::QuantizedLinear layer(64, 16, false, 32, 4, tensor::QuantizationMode::affine);
    return lm::linearRowProduct(layer).has_value();
}

// The one-token router against the op path on the same token: the same experts in the same order, and the
// weights and the shared gate bit for bit, for both variants and their settings, float32 and bfloat16 rows and
// tables, k at its extremes and four experts tied at the top.
TEST(Qwen4ExpSparseMoE, TheOneTokenRouterChoosesAndWeighsAsTheOps) {
    struct Case {
        const char* name;
        bool standard;
        tensor::Dtype type;
        bool bfloat16Tables;
        bool normalizeTopK;
        Qwen4ExpFusionLevel fusion; // f4MoE and above: the softmax of a 16-bit type in that type
        bool packed = true;         // else the standard shared gate is dense too
    };
    const auto none = Qwen4ExpFusionLevel::none, fused = Qwen4ExpFusionLevel::f4MoE;
    const std::vector<Case> cases{
        {"standard, float32", true, tensor::Dtype::float32, false, true, none},
        {"standard, bfloat16", true, tensor::Dtype::bfloat16, true, true, none},
        {"standard, float32, dense shared gate", true, tensor::Dtype::float32, false, true, none, false},
        {"standard, bfloat16, dense shared gate", true, tensor::Dtype::bfloat16, true, true, none, false},
        {"other, float32", false, tensor::Dtype::float32, false, true, none},
        {"other, float32, not renormalised", false, tensor::Dtype::float32, false, false, none},
        {"other, bfloat16, precise softmax", false, tensor::Dtype::bfloat16, true, true, none},
        {"other, bfloat16, softmax in bfloat16", false, tensor::Dtype::bfloat16, true, true, fused},
        {"other, bfloat16, not renormalised", false, tensor::Dtype::bfloat16, true, false, fused},
    };
    const bool takesInt8Rows = int8RowsTaken();
    for (const Case& c : cases) {
        // With four experts tied at the top, k of 1 and 3 cut through the tie, which checks the
        // choice among equals, while k of E leaves no expert out.
        for (const std::int64_t k : {std::int64_t{1}, std::int64_t{3}, E}) {
            for (const bool tied : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", k " + std::to_string(k) + (tied ? ", tied" : ""));
                auto [moe, weights] =
                    makeMoE({c.packed ? std::optional(Qwen4ExpQuantizationSpec(32, 4, tensor::QuantizationMode::affine))
                                      : std::nullopt,
                             c.standard, k, nullptr, c.normalizeTopK, c.fusion});
                if (c.bfloat16Tables) {
                    toBfloat16(*moe);
                }
                if (tied) {
                    tieRouterRows(*moe);
                }
                // A tied row as the token puts the four tied experts at the top.
                const Vector router = matrixOf(*moe->gate());
                // Multiplied by itself, row 5 gives its squared length, which beats its product
                // with the unrelated random rows.
                const tensor::Array row =
                    tied ? tensor::Array(std::vector<float>(router.begin() + 5 * H, router.begin() + 6 * H), {1, 1, H})
                         : randomArray({1, 1, H}, 9);
                const tensor::Array x = tensor::astype(row, c.type);
                Qwen4ExpOneTokenRouter oneToken;
                std::vector<Qwen4ExpTokenRouting> routings;
                // The softmax precision is asked of the block itself, so that the router and the
                // ops normalise in the same type.
                const Qwen4ExpOneTokenRouter::Settings settings{k, c.standard, c.normalizeTopK,
                                                                 moe->preciseRouterSoftmax()};
                if (!oneToken.route(*moe->gate(), *moe->sharedExpertGate(), x, settings, routings)) {
                    // Packed layers go by the ops where the machine's kernels lack the int8 row form.
                    ASSERT_FALSE(takesInt8Rows);
                    continue;
                }
                ASSERT_EQ(routings.size(), 1u);
                // Taken as a copy, because the next call to route refills the same vector.
                const Qwen4ExpTokenRouting routing = routings.front();
                // The token between two others in one step is routed as alone.
                const tensor::Array other = tensor::astype(randomArray({1, 1, H}, 10), c.type);
                // The neighbours hold another token, so values carried over from one row to the
                // next would show up in the middle one.
                ASSERT_TRUE(oneToken.route(*moe->gate(), *moe->sharedExpertGate(),
                                           tensor::concatenate({other, x, other}, 0), settings, routings));
                ASSERT_EQ(routings.size(), 3u);
                EXPECT_EQ(routings[1].experts, routing.experts);
                EXPECT_EQ(routings[1].weights, routing.weights);
                EXPECT_EQ(routings[1].sharedGate, routing.sharedGate);

                // Capture is switched on so that the forward pass records its indices and scores;
                // the output of that pass is not used.
                moe->setParityCapture(true);
                (*moe)(x);
                const auto& capture = moe->lastParityCapture();
                // The order counts here, not just the set of experts: the vectors are compared
                // element by element.
                EXPECT_EQ(routing.experts,
                          tensor::astype(capture.at("moe_indices"), tensor::Dtype::int32).toVector<int>());
                EXPECT_EQ(routing.weights, values(capture.at("moe_scores")));
                // The comparison of values goes through floats and cannot show the type, so the
                // type is checked on its own.
                EXPECT_EQ(routing.weightsType, capture.at("moe_scores").dtype());
                EXPECT_EQ(routing.sharedGate,
                          values(tensor::sigmoid((*moe->sharedExpertGate())(x))).front());
            }
        }
    }
}

TEST(Qwen4ExpSparseMoE, TheOneTokenRouterLeavesToTheOpsWhatItDoesNotTake) {
    const auto [moe, weights] = makeMoE({Qwen4ExpQuantizationSpec(32, 4, tensor::QuantizationMode::affine)});
    Qwen4ExpOneTokenRouter oneToken;
    std::vector<Qwen4ExpTokenRouting> routing;
    const Qwen4ExpOneTokenRouter::Settings settings{2, true, true, true};
    const tensor::Array x = randomArray({1, 1, H}, 9);
    // The packed gate is accepted exactly where the int8 row form exists. The refusals below reuse
    // this router and these settings, changing the input or the layers.
    EXPECT_EQ(oneToken.route(*moe->gate(), *moe->sharedExpertGate(), x, settings, routing), int8RowsTaken());
    // A value that is not finite, more rows than a decode step's, and a float32 gate for bfloat16 rows (its op
    // widens them).
    std::vector<float> infinite = x.toVector<float>();
    // A single infinite element is enough to make the router decline the whole row.
    infinite[7] = INFINITY;
    EXPECT_FALSE(oneToken.route(*moe->gate(), *moe->sharedExpertGate(), tensor::Array(infinite, {1, 1, H}),
                                settings, routing));
    EXPECT_FALSE(oneToken.route(*moe->gate(), *moe->sharedExpertGate(),
                                randomArray({1, Qwen4ExpOneTokenRouter::maxRows + 1, H}, 9), settings, routing));
    const auto [dense, denseWeights] = makeMoE({});
    // Dense float32 layers need no int8 kernels, so this is accepted on any machine, and the
    // refusal that follows comes from the row type alone.
    EXPECT_TRUE(oneToken.route(*dense->gate(), *dense->sharedExpertGate(), x, settings, routing));
    EXPECT_FALSE(oneToken.route(*dense->gate(), *dense->sharedExpertGate(), tensor::astype(x, tensor::Dtype::bfloat16),
                                settings, routing));
    // Once the decode products leave the int8 form, so does the packed gate, even where it was made before.
    const FloatActivations floatActivations;
    // Same layers, token and router as in the first call, so the answer has to follow the current
    // mode and not what was prepared then.
    EXPECT_FALSE(oneToken.route(*moe->gate(), *moe->sharedExpertGate(), x, settings, routing));
}

TEST(Qwen4ExpSparseMoE, RoutingWeightsAtTheExtremesOfK) {
    for (const bool standard : {true, false}) {
        SCOPED_TRACE(standard ? "standard" : "other");
        const auto [all, allWeights] = makeMoE({std::nullopt, standard, E});
        // The input here has no batch axis, only three rows of tokens.
        all->setParityCapture(true);
        (*all)(randomArray({3, H}, 2));
        // Every expert chosen: the weights are the whole softmax.
        const auto& capture = all->lastParityCapture();
        // The exact count makes this test notice when a captured array is added or removed.
        ASSERT_EQ(capture.size(), 6u);
        expectClose(values(tensor::sum(capture.at("moe_scores"), -1)), std::vector<float>(3, 1.0f), 1e-6f, "sums");
        // Both sides are sorted because scores follow the order of the chosen experts, while
        // probabilities follow the expert index.
        const auto probabilities = tensor::sort(capture.at("moe_probabilities"), -1).toVector<float>();
        expectClose(values(tensor::sort(capture.at("moe_scores"), -1)), probabilities, 1e-6f, "weights");
        all->setParityCapture(false);
        // Switching capture off also drops what was recorded, so no old arrays are kept.
        EXPECT_TRUE(all->lastParityCapture().empty());

        const auto [one, oneWeights] = makeMoE({std::nullopt, standard, 1});
        one->setParityCapture(true);
        (*one)(randomArray({3, H}, 2));
        // With one expert chosen, its probability is divided by itself, so the weight is exactly 1
        // and needs no tolerance.
        EXPECT_EQ(one->lastParityCapture().at("moe_scores").toVector<float>(), std::vector<float>(3, 1.0f));
    }
}

TEST(Qwen4ExpSparseMoE, AblationsSwitchOffTheirHalves) {
    const auto [moe, weights] = makeMoE({});
    const tensor::Array x = randomArray({2, 3, H}, 5);
    moe->setParityCapture(true);
    (*moe)(x);
    // Both halves are copied into vectors at once, since capture stays on during the ablated
    // passes below.
    const auto routed = moe->lastParityCapture().at("moe_routed").toVector<float>();
    const auto shared = moe->lastParityCapture().at("moe_shared").toVector<float>();

    moe->setAblation(Ablation::moe);
    // With the whole block off, the input array itself comes back, not an equal copy.
    EXPECT_TRUE(nn::isSameArray((*moe)(x), x));
    moe->setAblation(Ablation::moeRouting);
    // Switching routing off silences the shared expert as well, so the output is zero and not the
    // shared half.
    expectClose(values((*moe)(x)), std::vector<float>(std::size_t(x.size()), 0), 0, "routing off");
    moe->setAblation(Ablation::moeSwitchMLP);
    // The tolerance is 0: removing one half must leave the other exactly as it was captured, with
    // no trace of the missing term.
    expectClose(values((*moe)(x)), shared, 0, "experts off");
    moe->setAblation(Ablation::moeSharedExpert);
    expectClose(values((*moe)(x)), routed, 0, "shared expert off");
}

TEST(Qwen4ExpSparseMoE, RoutedExpertCountOverridesAreChecked) {
    const auto [moe, weights] = makeMoE({});
    // A plain try block is used because both the error's value and its text are compared.
    try {
        moe->setRoutedExpertCount(0);
        ADD_FAILURE() << "accepted 0";
    } catch (const Qwen4ExpRoutedExpertCountError& error) {
        EXPECT_EQ(error, Qwen4ExpRoutedExpertCountError::outOfBounds(0, E));
        EXPECT_STREQ(error.what(), "routedExpertCount doit être compris entre 1 et 8 (nombre total d'experts du "
                                   "checkpoint) ; reçu 0.");
    }
    // The rejected call must leave the count unchanged at 2.
    EXPECT_EQ(moe->topK(), 2);
    moe->setRoutedExpertCount(E);
    EXPECT_EQ(moe->topK(), E);
    // Both bounds are inclusive, so 8 was accepted above and 9 is the first value refused at the
    // top.
    EXPECT_THROW(moe->setRoutedExpertCount(E + 1), Qwen4ExpRoutedExpertCountError);

    // An explicit count is checked against the last argument, so 5 of 4 throws. The default is
    // returned unchecked, as 8 of 4 shows.
    EXPECT_EQ(qwen4ExpResolveRoutedExpertCount(std::nullopt, 8, 4), 8);
    EXPECT_EQ(qwen4ExpResolveRoutedExpertCount(3, 8, 4), 3);
    EXPECT_THROW(qwen4ExpResolveRoutedExpertCount(5, 8, 4), Qwen4ExpRoutedExpertCountError);
}

TEST(Qwen4ExpSparseMoE, AProfilerSharedByTwoLayersTimesEveryStage) {
    // Keeps the packed router and shared gate on float activations, as the comparison with the
    // reference at the end needs.
    const FloatActivations floatActivations;
    auto profiler = std::make_shared<Qwen4ExpMoEStageProfiler>();
    const auto [first, firstWeights] = makeMoE({std::nullopt, false, std::nullopt, profiler});
    const auto [second, secondWeights] = makeMoE({std::nullopt, false, std::nullopt, profiler});
    const tensor::Array x = randomArray({4, H}, 6);
    const tensor::Array profiled = (*first)(x);
    (*second)(x);
    // The second layer runs the same stages but adds no new names, so the order stays that of
    // first appearance, with ten entries.
    EXPECT_EQ(
        profiler->stageOrder(),
        (std::vector<std::string>{"gate", "softmax", "argPartition", "takeAlong+normalize", "switchMLP",
                                  "weightedExpertSum", "sharedExpertGate", "sharedExpert", "shared-combine", "add"}));
    EXPECT_EQ(profiler->totalSeconds().size(), 10u);
    // The count rises once per pass through a layer, not once per stage, so two layers give 2.
    EXPECT_EQ(profiler->callCount(), 2);
    // The profiled pass computes what the plain pass of this variant computes.
    expectClose(values(profiled), reference(firstWeights, x.toVector<float>(), 4, 2), 2e-5f, "profiled");
}

} // namespace Qwen4ExpSparseMoETests
