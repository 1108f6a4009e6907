/*
 * Checks layers that hold one weight matrix per expert and apply to each token the matrices its
 * indices select. The expected values come from cutting single experts out of the flat weights and
 * running the plain-loop product token by token, slot by slot. That is done for the float layer,
 * for its quantised form and for the gated block built from three such layers.
 */
#include "Libraries/NN/Activations.hpp"
#include "Libraries/NN/SwitchLayers.hpp"
#include "Libraries/NN/tests/NNTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace nn_switch_layers_tests {

using namespace nn::testsupport;
using nn::Array;
using tensor::Dtype;
using tensor::QuantizationMode;

// The rows of expert e's matrix [out, in] from weights [E, out, in].
std::vector<double> expertMatrix(const std::vector<double>& weights, std::int64_t expert, std::int64_t out, std::int64_t in) {
    // Experts lie one after another, so for 5 × 6 matrices expert 2 covers elements 60 up to 90.
    // The result is in the n × k order referenceLinear takes.
    return {weights.begin() + expert * out * in, weights.begin() + (expert + 1) * out * in};
}

TEST(SwitchLayersTests, SwitchLinearMultipliesEachTokenByItsExperts) {
    nn::SwitchLinear layer(6, 5, 4, true);
    randomizeParameters(layer, 40);
    // The two axes of length 1 make room for the chosen experts: x [3, 1, 1, 6] with indices [3,
    // 2] gives [3, 2, 1, 5], one output row per token and slot.
    const Array x = randomArray({3, 1, 1, 6}, Dtype::float32, 41);
    // Read row by row, token 0 uses experts 2 and 0, token 1 uses expert 1 twice, and token 2 uses
    // 3 and 2. The indices are therefore neither sorted nor distinct, and the output must keep
    // their order.
    const std::vector<std::int32_t> chosen{2, 0, 1, 1, 3, 2};
    const Array indices(chosen, {3, 2});
    const Array y = layer(x, indices);
    ASSERT_EQ(y.shape(), (tensor::Shape{3, 2, 1, 5}));
    const auto weights = hostValues(layer.weight());
    const auto biases = hostValues(*layer.bias());
    const auto xs = hostValues(x);
    std::vector<double> expected;
    for (int token = 0; token < 3; ++token) {
        for (int slot = 0; slot < 2; ++slot) {
            const std::int64_t expert = chosen[token * 2 + slot];
            const auto row = referenceLinear({xs.begin() + token * 6, xs.begin() + (token + 1) * 6}, 1, 6,
                                             expertMatrix(weights, expert, 5, 6), 5,
                                             std::vector<double>(biases.begin() + expert * 5, biases.begin() + (expert + 1) * 5));
            // Slots vary faster than tokens, which matches the flattened order of y.
            expected.insert(expected.end(), row.begin(), row.end());
        }
    }
    expectClose(hostValues(y), expected, 1e-5, "float experts");
    // The pair is outputs first, then inputs, the reverse of the constructor's leading arguments.
    EXPECT_EQ(layer.shape(), (std::pair<std::int64_t, std::int64_t>{5, 6}));
}

TEST(SwitchLayersTests, QuantizedSwitchLinearEqualsItsDequantizedExperts) {
    const ScopedDecodeActivations floatProducts(tensor::DecodeActivations::float32);
    nn::SwitchLinear floatLayer(64, 3, 4, false);
    randomizeParameters(floatLayer, 44);
    for (const int bits : {4, 8}) {
        // Both bit widths are packed from the same float layer, so toQuantized has to return a new
        // layer and leave this one usable.
        const auto quantized = std::dynamic_pointer_cast<nn::QuantizedSwitchLinear>(
            floatLayer.toQuantized(32, bits, QuantizationMode::affine));
        ASSERT_TRUE(quantized);
        EXPECT_EQ(quantized->shape(), (std::pair<std::int64_t, std::int64_t>{3, 64}));
        // The reference multiplies by the dequantised weights, not the original ones. The
        // precision lost in packing therefore does not count against the 1e-4 tolerance, which
        // covers only the arithmetic of the product.
        const auto dequantized = hostValues(tensor::dequantize(quantized->weight(), quantized->scales(),
                                                               quantized->biases(), 32, bits));
        const Array x = randomArray({2, 1, 1, 64}, Dtype::float32, 42);
        const std::vector<std::int32_t> chosen{3, 1};
        const Array y = (*quantized)(x, Array(chosen, {2, 1}));
        ASSERT_EQ(y.shape(), (tensor::Shape{2, 1, 1, 3}));
        const auto xs = hostValues(x);
        std::vector<double> expected;
        for (int token = 0; token < 2; ++token) {
            const auto row = referenceLinear({xs.begin() + token * 64, xs.begin() + (token + 1) * 64}, 1, 64,
                                             expertMatrix(dequantized, chosen[token], 3, 64), 3);
            expected.insert(expected.end(), row.begin(), row.end());
        }
        expectClose(hostValues(y), expected, 1e-4, std::to_string(bits) + " bits");
        // Packed weights must not be offered for training.
        EXPECT_TRUE(quantized->trainableParameters().flattened().empty());
    }
    // A weight needs three axes, experts first; a plain matrix is refused.
    EXPECT_THROW(nn::SwitchLinear(tensor::zeros({3, 4}), std::nullopt), tensor::InvalidArgument);
    // Rows of 64 values do not split into groups of 48.
    EXPECT_THROW(nn::QuantizedSwitchLinear(floatLayer, 48, 4), tensor::InvalidArgument);
}

TEST(SwitchLayersTests, SwitchGLURunsTheGatedMLPOfEveryChosenExpert) {
    nn::SwitchGLU mlp(4, 6, 3);
    randomizeParameters(mlp, 45);
    // Unlike SwitchLinear above, the block takes tokens without the extra axes and returns
    // [tokens, slots, channels], here [2, 2, 4].
    const Array x = randomArray({2, 4}, Dtype::float32, 43);
    const std::vector<std::int32_t> chosen{0, 2, 1, 0};
    const Array y = mlp(x, Array(chosen, {2, 2}));
    ASSERT_EQ(y.shape(), (tensor::Shape{2, 2, 4}));
    // Gate and up hold three 6 × 4 matrices, widening 4 channels to 6, and down holds three 4 × 6
    // ones, which is why the sizes swap in the last product.
    const auto gate = hostValues(mlp.gateProj()->weight());
    const auto up = hostValues(mlp.upProj()->weight());
    const auto down = hostValues(mlp.downProj()->weight());
    const auto xs = hostValues(x);
    std::vector<double> expected;
    for (int token = 0; token < 2; ++token) {
        const std::vector<double> row(xs.begin() + token * 4, xs.begin() + (token + 1) * 4);
        for (int slot = 0; slot < 2; ++slot) {
            const std::int64_t expert = chosen[token * 2 + slot];
            const auto g = referenceLinear(row, 1, 4, expertMatrix(gate, expert, 6, 4), 6);
            const auto u = referenceLinear(row, 1, 4, expertMatrix(up, expert, 6, 4), 6);
            std::vector<double> hidden(6);
            for (int i = 0; i < 6; ++i) {
                // The gate passes through SiLU, g · sigmoid(g), and then scales the up projection
                // element by element: g = 0 gives 0, and g = 2 gives about 1.76 times u. The
                // activation is applied to the gate only.
                hidden[i] = g[i] / (1 + std::exp(-g[i])) * u[i];
            }
            const auto out = referenceLinear(hidden, 1, 6, expertMatrix(down, expert, 4, 6), 4);
            expected.insert(expected.end(), out.begin(), out.end());
        }
    }
    expectClose(hostValues(y), expected, 1e-5, "switch glu");

    std::vector<std::string> names;
    for (const auto& [key, value] : mlp.parameters().flattened()) {
        names.push_back(key);
    }
    // Comparing the whole list also shows that the projections carry no bias by default and that
    // they are listed in the order gate, up, down.
    EXPECT_EQ(names, (std::vector<std::string>{"gate_proj.weight", "up_proj.weight", "down_proj.weight"}));
}

} // namespace nn_switch_layers_tests
