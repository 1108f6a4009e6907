#include "PLOVENDORUravuza/HybridModel/Qwen4ExpGatedDeltaNet.hpp"

#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven {
namespace qwen4_exp_gated_delta_net_tests {

using namespace hybridModelTest;

std::shared_ptr<Qwen4ExpGatedDeltaNet> makeNet(const Qwen4ExpTextConfiguration& configuration, bool quantized,
                                               std::uint64_t seed = 11) {
    auto net = std::make_shared<Qwen4ExpGatedDeltaNet>(configuration, 1e-6f, std::nullopt,
                                                       Qwen4ExpLayerBenchAblation::none, Qwen4ExpFusionLevel::none);
    randomize(*net, seed);
    if (quantized) {
        quantize4Bit(*net);
    }
    return net;
}

// The block written out in plain loops over one whole sequence per row, from zero window and state.
Vector reference(const Qwen4ExpGatedDeltaNet& net, const Qwen4ExpTextConfiguration& c, const Vector& x,
                 std::int64_t batch, std::int64_t length) {
    const std::int64_t d = c.hiddenSize, hk = c.linearNumKeyHeads, hv = c.linearNumValueHeads,
                       dk = c.linearKeyHeadDim, dv = c.linearValueHeadDim, kernel = c.linearConvKernelDim;
    const std::int64_t keyDim = hk * dk, valueDim = hv * dv, convDim = 2 * keyDim + valueDim;
    const Vector mixed = linear(matrixOf(*net.inProjQKV()), x, d, convDim);
    const Vector z = linear(matrixOf(*net.inProjZ()), x, d, valueDim);
    const Vector b = linear(matrixOf(*net.inProjB()), x, d, hv);
    const Vector a = linear(matrixOf(*net.inProjA()), x, d, hv);
    const Vector conv = values(net.conv1d()->weight()); // [convDim, K, 1]
    const auto params = net.parameters().flattened();
    Vector dtBias, aLog;
    for (const auto& [name, array] : params) {
        if (name == "dt_bias") dtBias = values(array);
        if (name == "A_log") aLog = values(array);
    }
    const Vector normWeight = values(net.norm()->weight());

    Vector o(static_cast<std::size_t>(batch * length * valueDim));
    for (std::int64_t s = 0; s < batch; ++s) {
        std::vector<double> state(static_cast<std::size_t>(hv * dv * dk), 0.0);
        for (std::int64_t t = 0; t < length; ++t) {
            Vector c(static_cast<std::size_t>(convDim));
            for (std::int64_t ch = 0; ch < convDim; ++ch) {
                double sum = 0;
                for (std::int64_t j = 0; j < kernel; ++j) {
                    const std::int64_t source = t - (kernel - 1) + j;
                    if (source >= 0) {
                        sum += conv[ch * kernel + j] * mixed[(s * length + source) * convDim + ch];
                    }
                }
                c[ch] = silu(static_cast<float>(sum));
            }
            auto normalise = [](float* head, std::int64_t n, double factor) {
                double square = 0;
                for (std::int64_t i = 0; i < n; ++i) square += double(head[i]) * head[i];
                for (std::int64_t i = 0; i < n; ++i) head[i] = float(head[i] / std::sqrt(square + 1e-6) * factor);
            };
            for (std::int64_t h = 0; h < hk; ++h) {
                normalise(&c[h * dk], dk, 1.0 / std::sqrt(double(dk)));
                normalise(&c[keyDim + h * dk], dk, 1.0);
            }
            const std::int64_t row = s * length + t;
            for (std::int64_t h = 0; h < hv; ++h) {
                const float* q = &c[(h / (hv / hk)) * dk];
                const float* k = &c[keyDim + (h / (hv / hk)) * dk];
                const float* v = &c[2 * keyDim + h * dv];
                const double beta = sigmoid(b[row * hv + h]);
                const double u = a[row * hv + h] + dtBias[h];
                const double g = std::exp(-std::exp(double(aLog[h])) * std::log1p(std::exp(u)));
                double* m = &state[static_cast<std::size_t>(h * dv * dk)];
                Vector y(static_cast<std::size_t>(dv));
                for (std::int64_t i = 0; i < dv; ++i) {
                    double kv = 0;
                    for (std::int64_t j = 0; j < dk; ++j) kv += (m[i * dk + j] *= g) * k[j];
                    const double delta = (v[i] - kv) * beta;
                    double out = 0;
                    for (std::int64_t j = 0; j < dk; ++j) out += (m[i * dk + j] += k[j] * delta) * q[j];
                    y[i] = float(out);
                }
                const Vector normed = rmsNormRows(y, dv, normWeight, 1e-6f);
                for (std::int64_t i = 0; i < dv; ++i) {
                    o[(row * hv + h) * dv + i] = normed[i] * silu(z[row * valueDim + h * dv + i]);
                }
            }
        }
    }
    return linear(matrixOf(*net.outProj()), o, valueDim, d);
}

struct PathCase {
    const char* name;
    bool quantized;
    float tolerance;
};

// On float activations: the int8 rounding of a product's activations is the kernels' own and tested with them,
// and alone moves these random layers' outputs by more than the recurrence's tolerance.
TEST(Qwen4ExpGatedDeltaNet, MatchesThePlainLoopRecurrence) {
    const FloatActivations floatActivations;
    const auto c = tinyConfiguration();
    for (const PathCase& path : {PathCase{"float32", false, 1e-4f}, PathCase{"4-bit", true, 2e-2f}}) {
        SCOPED_TRACE(path.name);
        auto net = makeNet(c, path.quantized);
        const Array x = randomArray({2, 5, c.hiddenSize}, 3);
        lm::ArraysCache cache(2);
        const Array y = (*net)(x, std::nullopt, &cache);
        EXPECT_EQ(y.shape(), (tensor::Shape{2, 5, c.hiddenSize}));
        expectClose(values(y), reference(*net, c, values(x), 2, 5), path.tolerance, "output");
        EXPECT_EQ(cache.offset(), 5);
        EXPECT_EQ((*cache[0]).shape(), (tensor::Shape{2, 3, net->convDim()}));
        EXPECT_EQ((*cache[1]).shape(), (tensor::Shape{2, 2, 16, 16}));
        EXPECT_EQ((*cache[1]).dtype(), Dtype::float32);
    }
}

// Prefill in pieces then token by token carries the window in slot 0 and the state in slot 1.
TEST(Qwen4ExpGatedDeltaNet, PiecesWithOneCacheEqualOneCall) {
    const auto c = tinyConfiguration();
    auto net = makeNet(c, false);
    const Array x = randomArray({2, 6, c.hiddenSize}, 5);
    const Array whole = (*net)(x, std::nullopt, nullptr);
    lm::ArraysCache cache(2);
    std::vector<Array> pieces;
    for (const auto& [start, stop] : {std::pair{0, 3}, std::pair{3, 4}, std::pair{4, 5}, std::pair{5, 6}}) {
        pieces.push_back((*net)(tensor::sliceAxis(x, 1, start, stop), std::nullopt, &cache));
    }
    expectClose(values(tensor::concatenate(pieces, 1)), values(whole), 1e-4f, "pieces");
    EXPECT_EQ(cache.offset(), 6);
}

TEST(Qwen4ExpGatedDeltaNet, FusedProjectionsGiveTheSameOutput) {
    const auto c = tinyConfiguration();
    for (const bool quantized : {false, true}) {
        auto net = makeNet(c, quantized);
        const Array x = randomArray({1, 3, c.hiddenSize}, 8);
        const Vector plain = values((*net)(x, std::nullopt, nullptr));
        net->fuseInputProjections();
        const auto fused = net->fusedInProj();
        ASSERT_NE(fused, nullptr);
        net->fuseInputProjections();
        EXPECT_EQ(net->fusedInProj(), fused);
        expectClose(values((*net)(x, std::nullopt, nullptr)), plain, quantized ? 1e-2f : 1e-5f, "fused");
    }
}

// A token of one sequence takes the one-region recurrence, gated norm and output projection; capturing takes the
// layer-by-layer ops, which it rounds as: the same output and state bit for bit, from a fresh cache and after a
// prefill, for float32 and bfloat16 rows and parameters, and for bfloat16 ones with a float32 convolution (the
// recurrence in float32, its output stored as bfloat16 for the projection).
TEST(Qwen4ExpGatedDeltaNet, OneTokenRecurrenceAgreesWithTheLayerByLayerOps) {
    struct Case {
        const char* name;
        Dtype type;
        bool bfloat16Parameters;
        bool float32Convolution = false;
    };
    // Wide heads: the step splits its first phase into groups of whole heads (the last one short) and several
    // parts of the values, which the tiny heads do not reach.
    auto wide = tinyConfiguration();
    wide.linearNumKeyHeads = 6;
    wide.linearNumValueHeads = 12;
    wide.linearKeyHeadDim = 128;
    wide.linearValueHeadDim = 128;
    // The gated norm, which the step applies per head, with the other gate.
    auto sigmoidGate = tinyConfiguration();
    sigmoidGate.outputGateType = "sigmoid";
    for (const auto& [shape, c] : {std::pair{"tiny heads", tinyConfiguration()}, std::pair{"wide heads", wide},
                                   std::pair{"sigmoid gate", sigmoidGate}}) {
        for (const Case& k : {Case{"float32", Dtype::float32, false}, Case{"bfloat16", Dtype::bfloat16, true},
                              Case{"bfloat16 rows, float32 parameters", Dtype::bfloat16, false},
                              Case{"bfloat16, float32 convolution", Dtype::bfloat16, true, true}}) {
            SCOPED_TRACE(std::string(shape) + ", " + k.name);
            auto net = makeNet(c, true);
            if (k.bfloat16Parameters) {
                auto flat = net->parameters().flattened();
                for (auto& [name, array] : flat) {
                    if (array.dtype() == Dtype::float32 && !(k.float32Convolution && name == "conv1d.weight")) {
                        array = tensor::astype(array, Dtype::bfloat16);
                    }
                }
                net->update(nn::ModuleParameters::unflattened(flat), nn::VerifyUpdate::none);
            }
            // A batched decode step's sequences each take their own parts and heads of the same region.
            for (const std::int64_t batch : {1, 3}) {
                const Array prompt = tensor::astype(randomArray({batch, 3, c.hiddenSize}, 12), k.type);
                for (const bool prefilled : {false, true}) {
                    SCOPED_TRACE(std::to_string(batch) + (prefilled ? " rows after a prefill" : " rows, fresh cache"));
                    lm::ArraysCache stepCache(2), opsCache(2);
                    if (prefilled) {
                        (*net)(prompt, std::nullopt, &stepCache);
                        (*net)(prompt, std::nullopt, &opsCache);
                    }
                    for (std::uint64_t seed : {13, 14}) {
                        const Array token = tensor::astype(randomArray({batch, 1, c.hiddenSize}, seed), k.type);
                        const Array step = (*net)(token, std::nullopt, &stepCache);
                        net->setParityCapture(true);
                        const Array ops = (*net)(token, std::nullopt, &opsCache);
                        net->setParityCapture(false);
                        ASSERT_EQ(step.dtype(), ops.dtype());
                        EXPECT_EQ(values(step), values(ops));
                        EXPECT_EQ(values(*stepCache[1]), values(*opsCache[1]));
                        EXPECT_EQ(values(*stepCache[0]), values(*opsCache[0]));
                    }
                }
            }
        }
    }
}

// A sink switches to the recurrence that keeps every state; the output and the final state stay the same.
TEST(Qwen4ExpGatedDeltaNet, VerificationSinkRecordsEveryStateAndTheWindow) {
    const auto c = tinyConfiguration();
    auto net = makeNet(c, false);
    const Array x = randomArray({2, 4, c.hiddenSize}, 9);
    lm::ArraysCache plainCache(2), sinkCache(2);
    const Vector plain = values((*net)(x, std::nullopt, &plainCache));
    auto capture = std::make_shared<Qwen4ExpVerificationCapture>();
    const Qwen4ExpVerificationSink sink{3, capture};
    expectClose(values((*net)(x, std::nullopt, &sinkCache, &sink)), plain, 1e-5f, "output");
    expectClose(values(*sinkCache[1]), values(*plainCache[1]), 1e-5f, "state");

    const auto& slots = capture->entries().at(3);
    const auto& states = std::get<Qwen4ExpVerificationCapture::StateAtIndex>(slots.at(1)).source;
    EXPECT_EQ(states.shape(), (tensor::Shape{2, 4, 2, 16, 16}));
    expectClose(values(tensor::sliceAxis(states, 1, 3, 4)), values(*plainCache[1]), 1e-5f, "last state");
    const auto& window = std::get<Qwen4ExpVerificationCapture::Window>(slots.at(0));
    EXPECT_EQ(window.length, 3);
    EXPECT_EQ(window.source.dim(1), 3 + 4);
}

// A masked position enters the convolution as zeros and leaves the state as it was, undecayed.
TEST(Qwen4ExpGatedDeltaNet, MaskedPositionKeepsTheState) {
    const auto c = tinyConfiguration();
    auto net = makeNet(c, false);
    const Array x = randomArray({1, 3, c.hiddenSize}, 10);
    lm::ArraysCache prefix(2), masked(2);
    (*net)(tensor::sliceAxis(x, 1, 0, 2), std::nullopt, &prefix);
    const Array y = (*net)(x, tensor::reshape(tensor::less(tensor::arange(3), Array(2)), {1, 3}), &masked);
    EXPECT_EQ(y.shape(), (tensor::Shape{1, 3, c.hiddenSize}));
    expectClose(values(*masked[1]), values(*prefix[1]), 1e-6f, "state");
    const Vector window = values(*masked[0]);
    for (std::int64_t ch = 0; ch < net->convDim(); ++ch) {
        EXPECT_EQ(window[static_cast<std::size_t>(2 * net->convDim() + ch)], 0.0f);
    }
}

TEST(Qwen4ExpGatedDeltaNet, KernelOfOneKeepsNoWindow) {
    auto c = tinyConfiguration();
    c.linearConvKernelDim = 1;
    auto net = makeNet(c, false);
    const Array x = randomArray({1, 3, c.hiddenSize}, 12);
    lm::ArraysCache cache(2);
    auto capture = std::make_shared<Qwen4ExpVerificationCapture>();
    const Qwen4ExpVerificationSink sink{0, capture};
    expectClose(values((*net)(x, std::nullopt, &cache, &sink)), reference(*net, c, values(x), 1, 3), 1e-4f, "output");
    EXPECT_FALSE(cache[0].has_value());
    EXPECT_EQ(capture->entries().at(0).count(0), 0u);
}

TEST(Qwen4ExpGatedDeltaNet, OutputGateFollowsTheConfiguredActivation) {
    auto c = tinyConfiguration();
    c.hiddenAct = "silu";
    c.outputGateType = "sigmoid";
    EXPECT_EQ(makeNet(c, false)->norm()->activation(), "sigmoid");
    c.outputGateType.reset();
    c.hiddenAct.reset();
    EXPECT_EQ(makeNet(c, false)->norm()->activation(), "silu");
    // Ones normalise to ones and the fresh scale is one, so the result is the gate itself.
    const Array x = tensor::ones({1, 1, 16});
    const Array gate = tensor::full({1, 1, 16}, Array(0.5f));
    expectClose(values(Qwen4ExpRMSNormGated(16, 1e-6f, "sigmoid")(x, gate)), Vector(16, sigmoid(0.5f)), 1e-5f,
                "sigmoid");
    expectClose(values(Qwen4ExpRMSNormGated(16, 1e-6f, "silu")(x, gate)), Vector(16, silu(0.5f)), 1e-5f, "silu");
}

// The gated norm's one pass gives the bits of the operations it replaces, across its runs' edges, for each gate,
// in float32 and bfloat16, with a gate of another type.
TEST(Qwen4ExpGatedDeltaNet, GatedNormGivesTheBitsOfItsOperations) {
    for (const std::string activation : {"sigmoid", "silu"}) {
        for (const auto& [type, gateType] : {std::pair{Dtype::float32, Dtype::float32},
                                             std::pair{Dtype::bfloat16, Dtype::bfloat16},
                                             std::pair{Dtype::bfloat16, Dtype::float32}}) {
            SCOPED_TRACE(activation + " " + std::string(tensor::dtypeName(type)) + " gate " +
                         std::string(tensor::dtypeName(gateType)));
            Qwen4ExpRMSNormGated norm(100, 1e-6f, activation);
            randomize(norm, 31);
            const Array x = tensor::astype(randomArray({3, 5, 100}, 32), type);
            const Array gate = tensor::astype(randomArray({3, 5, 100}, 33, 3.0), gateType);
            const Array g = tensor::astype(gate, Dtype::float32);
            const Array expected = tensor::astype(
                tensor::multiply(tensor::astype(tensor::fast::rmsNorm(x, norm.weight(), norm.eps()), Dtype::float32),
                                 activation == "sigmoid" ? tensor::sigmoid(g) : tensor::silu(g)),
                type);
            const Array actual = norm(x, gate);
            ASSERT_EQ(actual.dtype(), type);
            EXPECT_EQ(values(actual), values(expected));
        }
    }
}

// Diagnostic modes: without the recurrence the values pass through and the state stays as found; without
// the projections nothing touches the window.
TEST(Qwen4ExpGatedDeltaNet, AblationsSkipTheirPart) {
    const auto c = tinyConfiguration();
    auto net = makeNet(c, false);
    const Array x = randomArray({1, 2, c.hiddenSize}, 13);
    lm::ArraysCache cache(2);
    (*net)(x, std::nullopt, &cache);
    const Vector window = values(*cache[0]), state = values(*cache[1]);

    net->setAblation(Qwen4ExpLayerBenchAblation::gdnRecurrence);
    (*net)(x, std::nullopt, &cache);
    EXPECT_EQ(values(*cache[1]), state);
    EXPECT_NE(values(*cache[0]), window);
    EXPECT_EQ(cache.offset(), 4);

    lm::ArraysCache untouched(2);
    untouched.set(0, *cache[0]);
    net->setAblation(Qwen4ExpLayerBenchAblation::gdnProjections);
    (*net)(x, std::nullopt, &untouched);
    EXPECT_TRUE(nn::isSameArray(*untouched[0], *cache[0]));
    EXPECT_EQ((*untouched[1]).shape(), (tensor::Shape{1, 2, 16, 16}));
    EXPECT_EQ(untouched.offset(), 2);
}

}  // namespace qwen4_exp_gated_delta_net_tests
}  // namespace ploven
