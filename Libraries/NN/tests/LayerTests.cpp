/*
 * Checks the nn layers against answers worked out another way: plain loops in double precision,
 * the dequantized form of a layer's own packed arrays, or a separate call of the same layer. A
 * typical test builds a layer and a seeded random input, runs the layer, and compares the host
 * values with the reference, within a tolerance for products and exactly for row lookups. The
 * tests that compare packed products with such a reference hold a scoped decoding setting, made
 * before the first product and kept to the end of the test. Other tests cover what the layers
 * refuse, which arrays they share instead of copying, and how activations are found by name.
 */
#include "Libraries/NN/Activations.hpp"
#include "Libraries/NN/Normalization.hpp"
#include "Libraries/NN/QuantizedEmbedding.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/NN/tests/NNTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace nn_layer_tests {

using namespace nn::testsupport;
using nn::Array;
using tensor::Dtype;
using tensor::QuantizationMode;

TEST(LayerTests, LinearMatchesPlainLoops) {
    for (const bool bias : {false, true}) {
        for (const Dtype dtype : {Dtype::float32, Dtype::bfloat16}) {
            nn::Linear layer(5, 3, bias);
            randomizeParameters(layer, 10);
            const Array x = randomArray({2, 4, 5}, dtype, 11);
            const Array y = layer(x);
            EXPECT_EQ(y.shape(), (tensor::Shape{2, 4, 3}));
            // The reference works on a plain matrix, so the leading axes 2 and 4 are passed as 8
            // rows of 5 values; the layer itself gets the unflattened array and has to keep both
            // axes.
            const auto expected = referenceLinear(
                hostValues(x), 8, 5, hostValues(layer.weight()), 3,
                bias ? std::optional(hostValues(*layer.bias())) : std::nullopt);
            // One tolerance serves both dtypes and is set by the coarser: bfloat16 has 8
            // significant bits, so a value just above 1 can already be off by about 0.004.
            expectClose(hostValues(y), expected, 1e-2, bias ? "bias" : "no bias");
            // The shape is reported as (outputs, inputs), the reverse of the constructor's order
            // and the same as the weight's axes.
            EXPECT_EQ(layer.shape(), (std::pair<std::int64_t, std::int64_t>{3, 5}));
        }
    }
    // A weight needs two axes, and a bias needs one value per output: a {3, 2} weight has 3
    // outputs, so a bias of 2 is refused.
    EXPECT_THROW(nn::Linear(tensor::zeros({3})), tensor::InvalidArgument);
    EXPECT_THROW(nn::Linear(tensor::zeros({3, 2}), tensor::zeros({2})), tensor::InvalidArgument);
}

TEST(LayerTests, QuantizedLinearEqualsItsDequantizedWeights) {
    // This has to be a named local: an unnamed temporary would be destroyed at the end of the
    // statement, before any product below is computed.
    const ScopedDecodeActivations floatProducts(tensor::DecodeActivations::float32);
    struct Case {
        int groupSize;
        int bits;
        QuantizationMode mode;
        bool bias;
    };
    // The 128 columns divide evenly by each group size here: 64 gives two groups a row, 32 gives
    // four, and 128 makes the whole row one group. The mxfp4 case is the one without quantization
    // biases.
    const std::vector<Case> cases{{64, 4, QuantizationMode::affine, false}, {32, 8, QuantizationMode::affine, true},
                                  {128, 3, QuantizationMode::affine, false}, {32, 4, QuantizationMode::mxfp4, true}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.groupSize) + "/" + std::to_string(c.bits);
        const Array weight = randomArray({6, 128}, Dtype::float32, 3);
        const std::optional<Array> bias = c.bias ? std::optional(randomArray({6}, Dtype::float32, 4)) : std::nullopt;
        nn::QuantizedLinear layer(weight, bias, c.groupSize, c.bits, c.mode);
        EXPECT_EQ(layer.shape(), (std::pair<std::int64_t, std::int64_t>{6, 128})) << name;
        // The packed codes live in uint32 words, so this dtype says nothing about the precision
        // the layer computes in.
        EXPECT_EQ(layer.weight().dtype(), Dtype::uint32) << name;

        // The reference starts from the layer's packed arrays, not from the original weight. The
        // rounding done by quantization is then on both sides, and 1e-4 has to cover just the
        // product.
        const Array dequantized = tensor::dequantize(layer.weight(), layer.scales(), layer.biases(), c.groupSize,
                                                     c.bits, c.mode, Dtype::float32);
        const Array x = randomArray({3, 128}, Dtype::float32, 5);
        const auto expected = referenceLinear(hostValues(x), 3, 128, hostValues(dequantized), 6,
                                              bias ? std::optional(hostValues(*bias)) : std::nullopt);
        expectClose(hostValues(layer(x)), expected, 1e-4, name);

        // Packed parameters are frozen; the names follow the base layer's.
        std::vector<std::string> names;
        for (const auto& [key, value] : layer.parameters().flattened()) {
            names.push_back(key);
        }
        // The vectors are compared in order, so this list must follow the order in which the keys
        // appear. "bias" is the vector added to the output, while "biases" holds the offsets of
        // the quantization groups. The 32/8 affine case gives weight, bias, scales, biases; the
        // mxfp4 case stops after scales.
        std::vector<std::string> expectedNames{"weight"};
        if (c.bias) {
            expectedNames.push_back("bias");
        }
        expectedNames.push_back("scales");
        if (c.mode == QuantizationMode::affine) {
            expectedNames.push_back("biases");
        }
        EXPECT_EQ(names, expectedNames) << name;
        // Nothing in this test calls freeze, so the layer must come out of its constructor already
        // frozen.
        EXPECT_TRUE(layer.trainableParameters().flattened().empty()) << name;
    }
}

TEST(LayerTests, QuantizedLinearTakesPackedArraysAsTheyAreAndChecksThem) {
    const auto packed = tensor::quantize(randomArray({4, 64}, Dtype::float32, 6), 64, 4);
    nn::QuantizedLinear layer(packed.weight, std::nullopt, packed.scales, packed.biases, 64, 4, QuantizationMode::affine);
    // Identity is checked, not equal values: a layer that copied or repacked the arrays would
    // compute the same and still fail here.
    EXPECT_TRUE(nn::isSameArray(layer.weight(), packed.weight));
    EXPECT_TRUE(nn::isSameArray(layer.scales(), packed.scales));
    EXPECT_TRUE(nn::isSameArray(*layer.biases(), *packed.biases));
    // With groups of 64 over 64 columns each row has a single scale. Read as groups of 32 the same
    // row would need two, so the scales no longer fit the claimed group size.
    EXPECT_THROW(nn::QuantizedLinear(packed.weight, std::nullopt, packed.scales, packed.biases, 32, 4,
                                     QuantizationMode::affine),
                 tensor::InvalidArgument);
    // Affine mode cannot do without the quantization biases, even when the other arrays fit.
    EXPECT_THROW(nn::QuantizedLinear(packed.weight, std::nullopt, packed.scales, std::nullopt, 64, 4,
                                     QuantizationMode::affine),
                 tensor::InvalidArgument);
    // A layer that is already packed refuses to be packed again, even with the settings it already
    // has.
    EXPECT_THROW(layer.toQuantized(64, 4, QuantizationMode::affine), tensor::InvalidArgument);

    // The float layer's quantised form packs its own weight and keeps its bias.
    const ScopedDecodeActivations floatProducts(tensor::DecodeActivations::float32);
    nn::Linear linear(64, 5);
    randomizeParameters(linear, 6);
    // The result comes back as a pointer to a base type, so the packed arrays can be reached only
    // after a cast. The assertion below ends the test on a null result, before it is dereferenced.
    const auto quantized = std::dynamic_pointer_cast<nn::QuantizedLinear>(linear.toQuantized(32, 8, QuantizationMode::affine));
    ASSERT_TRUE(quantized);
    EXPECT_TRUE(nn::isSameArray(*quantized->bias(), *linear.bias()));
    // Packing the same weight again with the same group size and bits gives a reference that does
    // not read the new layer's arrays. A layer packed from another weight or with other settings
    // would miss the tolerance.
    const auto own = tensor::quantize(linear.weight(), 32, 8);
    const auto dequantized = hostValues(tensor::dequantize(own.weight, own.scales, own.biases, 32, 8));
    const Array x = randomArray({2, 64}, Dtype::float32, 7);
    expectClose(hostValues((*quantized)(x)), referenceLinear(hostValues(x), 2, 64, dequantized, 5, hostValues(*linear.bias())),
                1e-4, "8-bit form");
}

// Layers of one input give what their own calls give: packed layers alike together (with and without a bias), and
// a mix with a float layer or a layer of other bits each on its own.
TEST(LayerTests, ProductsOfOneInputAreTheLayersOwn) {
    // The bias takes seed + 1, so the seeds in the mixes go up in steps of two to keep a bias from
    // sharing its seed with the next layer's weight. The explicit return type gives the base
    // pointer that the lists of mixed layers need.
    const auto packed = [](std::int64_t n, bool bias, int bits, std::uint64_t seed) -> std::shared_ptr<nn::Linear> {
        auto layer = std::make_shared<nn::QuantizedLinear>(
            randomArray({n, 128}, Dtype::bfloat16, seed),
            bias ? std::optional(randomArray({n}, Dtype::bfloat16, seed + 1)) : std::nullopt, 64, bits);
        return layer;
    };
    auto plain = std::make_shared<nn::Linear>(128, 24, false);
    randomizeParameters(*plain, 40);
    // Output sizes differ within the first mix (48, 16, 16) and the last two differ in bias and
    // seed, so results given back in the wrong order or cut at wrong bounds fail on shape or on
    // values.
    const std::vector<std::vector<std::shared_ptr<nn::Linear>>> mixes{
        {packed(48, false, 4, 30), packed(16, true, 4, 32), packed(16, false, 4, 34)},
        {packed(48, false, 4, 30), plain},
        {packed(48, false, 4, 30), packed(16, false, 8, 36)},
    };
    const Array x = randomArray({1, 20, 128}, Dtype::bfloat16, 41);
    for (std::size_t mix = 0; mix < mixes.size(); ++mix) {
        const std::vector<Array> got = nn::productsOfOneInput(x, mixes[mix]);
        // This has to be an assertion, because the loop below uses one index for both the results
        // and the layers.
        ASSERT_EQ(got.size(), mixes[mix].size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Array own = (*mixes[mix][i])(x);
            ASSERT_EQ(got[i].shape(), own.shape()) << mix << " " << i;
            // The comparison is exact, with no tolerance: computing layers together must not
            // change a single value from the layer's own call.
            EXPECT_EQ(hostValues(got[i]), hostValues(own)) << "mix " << mix << ", layer " << i;
        }
    }
}

TEST(LayerTests, EmbeddingLooksUpRowsAndActsAsTheTiedHead) {
    nn::Embedding embedding(10, 4);
    randomizeParameters(embedding, 8);
    // Id 3 appears twice and 9 is the last row of the table, so both a repeated and a highest
    // valid id are looked up. The result keeps the {2, 2} shape of the ids and adds the row width
    // as a last axis.
    const Array ids(std::vector<std::int32_t>{3, 0, 9, 3}, {2, 2});
    const Array rows = embedding(ids);
    EXPECT_EQ(rows.shape(), (tensor::Shape{2, 2, 4}));
    const auto table = hostValues(embedding.weight());
    const auto got = hostValues(rows);
    // These are the ids in flattened order. For r = 2 the id is 9, so got[8..11] is compared with
    // table[36..39], the end of the table.
    const std::vector<int> order{3, 0, 9, 3};
    for (std::size_t r = 0; r < order.size(); ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(got[r * 4 + c], table[order[r] * 4 + c]);
        }
    }
    const Array x = randomArray({3, 4}, Dtype::float32, 8);
    // As a head the table serves as a weight of 10 outputs by 4 inputs without a bias, so each
    // input row gives one score per table row.
    expectClose(hostValues(embedding.asLinear(x)), referenceLinear(hostValues(x), 3, 4, table, 10), 1e-5, "tied head");
}

TEST(LayerTests, QuantizedEmbeddingRowsAndHeadUseTheDequantizedTable) {
    const ScopedDecodeActivations floatProducts(tensor::DecodeActivations::float32);
    for (const int bits : {4, 6}) {
        const Array table = randomArray({12, 64}, Dtype::bfloat16, 9);
        nn::QuantizedEmbedding embedding(table, 32, bits, QuantizationMode::affine);
        // No dtype is passed here, unlike the float32 call further down. The rows must equal these
        // values exactly, so the two sides cannot be exchanged.
        const auto dequantized = hostValues(tensor::dequantize(embedding.weight(), embedding.scales(),
                                                               embedding.biases(), 32, bits));
        const Array ids(std::vector<std::int32_t>{11, 2, 2}, {3});
        const Array rows = embedding(ids);
        EXPECT_EQ(rows.shape(), (tensor::Shape{3, 64}));
        EXPECT_EQ(rows.dtype(), Dtype::bfloat16);
        const auto got = hostValues(rows);
        for (int r = 0; r < 3; ++r) {
            // Id 2 is asked for twice in a row and 11 is the last of 12 rows. For r = 1 the values
            // from got[64] on are compared with those from dequantized[128] on.
            const int id = std::vector<int>{11, 2, 2}[r];
            for (int c = 0; c < 64; ++c) {
                EXPECT_EQ(got[r * 64 + c], dequantized[id * 64 + c]) << bits << " row " << r;
            }
        }
        const Array x = randomArray({2, 64}, Dtype::float32, 10);
        // The product dequantises in float32, not through the table's bfloat16.
        const auto exact = hostValues(tensor::dequantize(embedding.weight(), embedding.scales(), embedding.biases(), 32,
                                                         bits, QuantizationMode::affine, Dtype::float32));
        expectClose(hostValues(embedding.asLinear(x)), referenceLinear(hostValues(x), 2, 64, exact, 12), 1e-4,
                    "quantised head");
        // A single id without axes gives a bare row of 64, with no leading axis of length 1.
        EXPECT_EQ(embedding(Array(std::int32_t(5))).shape(), (tensor::Shape{64}));
    }
}

TEST(LayerTests, LayersBuiltFromSizesHoldPlaceholdersThatTakeNoMemory) {
    // Every row is one stored row (the row of a packed placeholder is real, and small).
    nn::Linear linear(8192, 8192);
    EXPECT_EQ(linear.weight().shape(), (tensor::Shape{8192, 8192}));
    // With both strides 0 every index reads the same stored element. Stored in full, 8192 x 8192
    // values of four bytes would take 256 MiB.
    EXPECT_EQ(linear.weight().strides(), (tensor::Strides{0, 0}));
    nn::QuantizedLinear quantized(8192, 8192, true, 64, 4);
    // A row of 8192 codes at 4 bits is 32768 bits, which fill 1024 words of 32 bits.
    EXPECT_EQ(quantized.weight().shape(), (tensor::Shape{8192, 1024}));
    // Only the row stride has to be 0 for a packed placeholder, since the columns of its one
    // stored row are real.
    EXPECT_EQ(quantized.weight().strides()[0], 0);
    EXPECT_EQ(quantized.scales().strides()[0], 0);
    EXPECT_EQ(quantized.shape(), linear.shape());
    nn::QuantizedEmbedding embedding(100000, 4096, 64, 4);
    // 4096 columns in groups of 64 give 64 scales for each of the 100000 rows.
    EXPECT_EQ(embedding.scales().shape(), (tensor::Shape{100000, 64}));
    EXPECT_EQ(embedding.weight().strides()[0], 0);
    // They compute as the zero layers they stand for.
    nn::QuantizedLinear small(64, 8, true, 32, 4);
    // The largest magnitude being 0 means that every output is 0, so the placeholder bias has to
    // be zero as well as the weight.
    EXPECT_EQ(tensor::max(tensor::abs(small(randomArray({1, 64}, Dtype::float32, 13)))).item<float>(), 0.0f);
    nn::QuantizedEmbedding smallTable(16, 64, 32, 4);
    EXPECT_EQ(tensor::max(tensor::abs(smallTable(Array(std::int32_t(7))))).item<float>(), 0.0f);
}

TEST(LayerTests, NormalizationsMatchPlainLoops) {
    const Array x = randomArray({3, 8}, Dtype::float32, 12);
    const auto values = hostValues(x);
    nn::RMSNorm rms(8, 1e-6f);
    nn::LayerNorm layer(8, 1e-5f);
    nn::LayerNorm plain(8, 1e-5f, false);
    // Without its affine part the layer registers no parameters at all, so a weight file needs no
    // keys for it.
    EXPECT_EQ(plain.parameters().flattened().size(), 0u);
    // Weights 1 to 8 give each column its own factor, the c + 1 in the expected values, so a
    // weight that is ignored or applied in the wrong order shows up.
    rms.update(nn::ModuleParameters::unflattened(std::vector<std::pair<std::string, Array>>{
        {"weight", Array(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}, {8})}}));
    std::vector<double> expectedRms;
    std::vector<double> expectedLayer;
    for (int r = 0; r < 3; ++r) {
        double squares = 0;
        double sum = 0;
        for (int c = 0; c < 8; ++c) {
            squares += values[r * 8 + c] * values[r * 8 + c];
            sum += values[r * 8 + c];
        }
        const double mean = sum / 8;
        double variance = 0;
        for (int c = 0; c < 8; ++c) {
            // The variance divides by all 8 values, not by 7; the sample variance would make the
            // expected values smaller and fail the check.
            variance += (values[r * 8 + c] - mean) * (values[r * 8 + c] - mean) / 8;
        }
        for (int c = 0; c < 8; ++c) {
            // Epsilon is added to the mean square inside the root. Leaving epsilon aside, a row of
            // all 2s has squares 32, mean square 4 and root 2, so column 2 comes out as 2 / 2 * 3
            // = 3.
            expectedRms.push_back(values[r * 8 + c] / std::sqrt(squares / 8 + 1e-6) * (c + 1));
            expectedLayer.push_back((values[r * 8 + c] - mean) / std::sqrt(variance + 1e-5));
        }
    }
    expectClose(hostValues(rms(x)), expectedRms, 1e-5, "rms");
    expectClose(hostValues(layer(x)), expectedLayer, 1e-5, "layer");
    // Both layers share one expected vector, so the affine parameters of a newly built LayerNorm
    // must leave the result unchanged.
    expectClose(hostValues(plain(x)), expectedLayer, 1e-5, "layer without affine");
}

TEST(LayerTests, ActivationsMatchTheirFormulas) {
    // The values lie on both sides of zero and at zero itself, where relu and its square change
    // branch.
    const std::vector<float> inputs{-3.0f, -0.5f, 0.0f, 0.25f, 2.0f};
    const Array x(inputs, {5});
    const Array gate(std::vector<float>{1.0f, -1.0f, 0.5f, 2.0f, -2.0f}, {5});
    const auto sigmoid = [](double v) { return 1 / (1 + std::exp(-v)); };
    const auto geluTanh = [](double v) {
        return 0.5 * v * (1 + std::tanh(std::sqrt(2 / M_PI) * (v + 0.044715 * v * v * v)));
    };
    struct Case {
        const char* name;
        // The closures hold x, gate and the formulas by reference, so the cases are valid only
        // inside this test.
        std::function<Array()> run;
        std::function<double(double, double)> expected; // of (x, gate)
    };
    // In the gated pairs the activation is applied to the gate and then multiplied by x, so the
    // argument order matters. For the last pair, x = 2 and gate = -2, swiglu gives -2 *
    // sigmoid(-2) * 2, about -0.48; with the arguments swapped it would be about -3.52.
    const std::vector<Case> cases{
        {"silu", [&] { return nn::silu(x); }, [&](double v, double) { return v * sigmoid(v); }},
        {"gelu", [&] { return nn::gelu(x); }, [](double v, double) { return 0.5 * v * (1 + std::erf(v / std::sqrt(2.0))); }},
        {"gelu tanh", [&] { return nn::geluApproximate(x); }, [&](double v, double) { return geluTanh(v); }},
        {"relu", [&] { return nn::relu(x); }, [](double v, double) { return std::max(v, 0.0); }},
        {"relu squared", [&] { return nn::reluSquared(x); }, [](double v, double) { return v > 0 ? v * v : 0.0; }},
        {"swiglu", [&] { return nn::swiglu(gate, x); }, [&](double v, double g) { return g * sigmoid(g) * v; }},
        {"geglu", [&] { return nn::geglu(gate, x); }, [&](double v, double g) { return geluTanh(g) * v; }},
    };
    const auto gates = hostValues(gate);
    for (const Case& c : cases) {
        const Array y = c.run();
        EXPECT_EQ(y.dtype(), Dtype::float32) << c.name;
        std::vector<double> expected;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            expected.push_back(c.expected(inputs[i], gates[i]));
        }
        expectClose(hostValues(y), expected, 1e-5, c.name);
    }
    // The dtype of the input is kept, so an activation does not raise a half-precision model to
    // float32.
    EXPECT_EQ(nn::relu(tensor::astype(x, Dtype::bfloat16)).dtype(), Dtype::bfloat16);
}

TEST(LayerTests, ActivationsByConfigurationName) {
    // Several names share one function, and "gelu" stands for the erf form while its three longer
    // variants stand for the tanh form. The functions themselves are compared, so a lookup that
    // returns the other gelu fails even though their outputs are close.
    const std::vector<std::pair<std::string, nn::ActivationFunction>> names{
        {"silu", nn::silu},        {"swish", nn::silu},          {"gelu", nn::gelu},
        {"gelu_pytorch_tanh", nn::geluApproximate},              {"gelu_new", nn::geluApproximate},
        {"gelu_fast", nn::geluApproximate},                      {"relu", nn::relu},
        {"relu2", nn::reluSquared}, {"sigmoid", nn::sigmoid}};
    for (const auto& [name, function] : names) {
        EXPECT_EQ(nn::activation(name), function) << name;
    }
    // Names must match exactly: another letter case or a near miss is refused instead of falling
    // back to a similar function.
    for (const char* unknown : {"", "SiLU", "gelu_tanh", "relu3"}) {
        try {
            nn::activation(unknown);
            // This is reached only when the lookup returns; an exception of another type passes
            // the handler and fails the test as well.
            ADD_FAILURE() << unknown << " accepted";
        } catch (const tensor::InvalidArgument& error) {
            EXPECT_NE(std::string(error.what()).find(std::string("\"") + unknown + "\""), std::string::npos);
        }
    }
}

} // namespace nn_layer_tests
