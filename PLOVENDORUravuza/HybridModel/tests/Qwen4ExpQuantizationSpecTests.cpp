/*
 * Checks how a checkpoint's quantisation section becomes packing specifications, and how linear,
 * per-expert and embedding layers are built from them. Layers start as placeholders with the
 * shapes and types of the checkpoint, then take real tensors through a strict update. The numeric
 * tests pack seeded random matrices, load them, and compare the layer's result with a product or
 * lookup over the dequantised matrix. Packings that cannot be laid out must end the process, which
 * the death tests at the end confirm.
 */
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpPrequantizedEmbedding.hpp"
#include "PLOVENDORUravuza/HybridModel/Qwen4ExpQuantizationSpec.hpp"

#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/Random.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Indexing.hpp"
#include "Libraries/Tensor/ops/Linalg.hpp"

#include <gtest/gtest.h>

namespace ploven::qwen4ExpQuantizationSpecTests {

using tensor::Array;
using tensor::Dtype;
using tensor::QuantizationMode;
using tensor::Shape;
using Spec = Qwen4ExpQuantizationSpec;

// The packing most tests share: groups of 64 values at 4 bits, with a scale and a bias per group.
const Spec affine4{64, 4, QuantizationMode::affine};

nn::ModuleParameters tree(const std::vector<std::pair<std::string, Array>>& flat) {
    return nn::ModuleParameters::unflattened(flat);
}

void expectLayout(const Array& array, Dtype dtype, const Shape& shape) {
    EXPECT_EQ(array.dtype(), dtype);
    EXPECT_EQ(array.shape(), shape);
}

// Products of a few rows quantise the activations to int8 in blocks of 32: each value is off by up to
// 1/254 of its block's largest magnitude, which over 128 unit-normal terms stays well below 0.3, while a
// misread layout is off by whole units.
void expectClose(const Array& actual, const Array& expected) {
    const std::vector<float> a = actual.toVector<float>();
    const std::vector<float> e = expected.toVector<float>();
    // The sizes must match before the loop, which indexes both vectors by the length of the first.
    ASSERT_EQ(a.size(), e.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], e[i], 0.3f) << i;
}

TEST(Qwen4ExpQuantizationSpec, SectionsGiveModelWideAndExpertPackings) {
    const Qwen4ExpQuantizationOverride experts8{32, 8, "mxfp8"};
    struct Case {
        const char* name;
        std::optional<Qwen4ExpQuantization> section;
        std::optional<Spec> modelWide;
        std::optional<Spec> experts;
    };
    // The two results are derived separately. A missing or unknown mode gives no specification
    // instead of a default, and an override whose mode is missing does not fall back to the
    // model-wide one.
    const std::vector<Case> cases{
        {"no section", std::nullopt, std::nullopt, std::nullopt},
        {"affine", Qwen4ExpQuantization{64, 4, "affine", std::nullopt}, affine4, affine4},
        {"no mode", Qwen4ExpQuantization{64, 4, std::nullopt, std::nullopt}, std::nullopt, std::nullopt},
        {"unknown mode", Qwen4ExpQuantization{64, 4, "int4", std::nullopt}, std::nullopt, std::nullopt},
        {"override", Qwen4ExpQuantization{64, 4, "affine", experts8}, affine4, Spec{32, 8, QuantizationMode::mxfp8}},
        {"override without mode", Qwen4ExpQuantization{64, 4, "affine", Qwen4ExpQuantizationOverride{32, 8, {}}},
         affine4, std::nullopt},
        // The override stands alone: it needs no model-wide mode.
        {"override only", Qwen4ExpQuantization{64, 4, std::nullopt, experts8}, std::nullopt,
         Spec{32, 8, QuantizationMode::mxfp8}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Spec::modelWide(c.section), c.modelWide) << c.name;
        EXPECT_EQ(Spec::experts(c.section), c.experts) << c.name;
    }
    EXPECT_EQ(Spec::supportedBits(), (std::set<std::int64_t>{2, 3, 4, 5, 6, 8}));
}

TEST(Qwen4ExpQuantizationSpec, QuantisedLinearIsBuiltInTheCheckpointLayout) {
    struct Case {
        Spec spec;
        bool bias;
        Dtype scales;
        bool biases;
    };
    // The two affine cases differ only in the layer's own bias, which is unrelated to the
    // per-group biases of the packing. The mxfp4 case has byte-sized scales and no group biases.
    for (const Case& c : {Case{affine4, false, Dtype::bfloat16, true}, Case{affine4, true, Dtype::bfloat16, true},
                          Case{Spec{32, 4, QuantizationMode::mxfp4}, false, Dtype::uint8, false}}) {
        const auto layer = std::dynamic_pointer_cast<nn::QuantizedLinear>(qwen4ExpLinear(2048, 512, c.bias, c.spec));
        ASSERT_NE(layer, nullptr);
        // A row of 2048 inputs at 4 bits fills 2048 * 4 / 32 = 256 words. The group size does not
        // enter here, so the shape holds for the three cases.
        expectLayout(layer->weight(), Dtype::uint32, {512, 256});
        // One scale per group: 2048 / 64 = 32 columns for the affine cases and 2048 / 32 = 64 for
        // mxfp4.
        expectLayout(layer->scales(), c.scales, {512, 2048 / c.spec.groupSize});
        EXPECT_EQ(layer->biases().has_value(), c.biases);
        if (c.biases) expectLayout(*layer->biases(), Dtype::bfloat16, {512, 2048 / c.spec.groupSize});
        EXPECT_EQ(layer->bias().has_value(), c.bias);
        if (c.bias) expectLayout(*layer->bias(), Dtype::bfloat16, {512});
        EXPECT_EQ(layer->shape(), (std::pair<std::int64_t, std::int64_t>{512, 2048}));
        // Placeholders, not buffers: a layer of this size costs nothing until it is loaded.
        EXPECT_EQ(layer->weight().strides(), (tensor::Strides{0, 0}));
    }
    const auto plain = qwen4ExpLinear(64, 32, true, std::nullopt);
    EXPECT_EQ(std::dynamic_pointer_cast<nn::QuantizedLinear>(plain), nullptr);
    expectLayout(plain->weight(), Dtype::float32, {32, 64});
    EXPECT_TRUE(plain->bias().has_value());
}

TEST(Qwen4ExpQuantizationSpec, CheckpointTensorsReplaceThePlaceholdersUnderStrictVerification) {
    const Array w = tensor::random::normal({32, 128}, 0, 1, Dtype::bfloat16, tensor::random::key(1));
    const tensor::QuantizedArrays packed = tensor::quantize(w, 64, 4);
    const auto layer = qwen4ExpLinear(128, 32, false, affine4);
    // Strict verification needs the update to match the layer's parameters in both names and
    // shapes, so this also proves that the placeholders have the layout that quantize produces.
    layer->update(tree({{"weight", packed.weight}, {"scales", packed.scales}, {"biases", *packed.biases}}),
                  nn::VerifyUpdate::all);
    const Array x = tensor::random::normal({3, 128}, 0, 1, Dtype::float32, tensor::random::key(2));
    // The expected product uses the dequantised weights, not w, so the rounding done by packing
    // does not count as an error. The matrix is stored outputs by inputs, hence the transpose.
    const Array expected =
        tensor::matmul(x, tensor::transpose(tensor::astype(
                              tensor::dequantize(packed.weight, packed.scales, packed.biases, 64, 4), Dtype::float32)));
    expectClose(tensor::astype((*layer)(x), Dtype::float32), expected);
}

TEST(Qwen4ExpQuantizationSpec, SwitchLinearHoldsOneMatrixPerExpert) {
    const auto quantised =
        std::dynamic_pointer_cast<nn::QuantizedSwitchLinear>(qwen4ExpSwitchLinear(128, 64, 8, affine4));
    ASSERT_NE(quantised, nullptr);
    // The expert axis comes first: 8 experts with 64 rows, each row 128 * 4 / 32 = 16 words and
    // 128 / 64 = 2 groups.
    expectLayout(quantised->weight(), Dtype::uint32, {8, 64, 16});
    expectLayout(quantised->scales(), Dtype::bfloat16, {8, 64, 2});
    expectLayout(*quantised->biases(), Dtype::bfloat16, {8, 64, 2});
    EXPECT_FALSE(quantised->bias().has_value());

    const Array w = tensor::random::normal({8, 64, 128}, 0, 1, Dtype::bfloat16, tensor::random::key(3));
    const tensor::QuantizedArrays packed = tensor::quantize(w, 64, 4);
    quantised->update(tree({{"weight", packed.weight}, {"scales", packed.scales}, {"biases", *packed.biases}}),
                      nn::VerifyUpdate::all);
    const Array x = tensor::random::normal({1, 128}, 0, 1, Dtype::float32, tensor::random::key(4));
    // The slice from 5 to 6 keeps an expert axis of length 1, which the reshape to {64, 128} below
    // removes before the product.
    const Array expert5 = tensor::astype(
        tensor::dequantize(tensor::sliceAxis(packed.weight, 0, 5, 6), tensor::sliceAxis(packed.scales, 0, 5, 6),
                           tensor::sliceAxis(*packed.biases, 0, 5, 6), 64, 4),
        Dtype::float32);
    // The index array sends the single input row to expert 5. Choosing an expert other than 0
    // exposes a layer that ignores the indices.
    const Array y = (*quantised)(x, Array(std::vector<std::uint32_t>{5}, {1}));
    expectClose(tensor::reshape(tensor::astype(y, Dtype::float32), {64}),
                tensor::reshape(tensor::matmul(x, tensor::transpose(tensor::reshape(expert5, {64, 128}))), {64}));

    const auto plain = qwen4ExpSwitchLinear(128, 64, 8, std::nullopt);
    EXPECT_EQ(std::dynamic_pointer_cast<nn::QuantizedSwitchLinear>(plain), nullptr);
    expectLayout(plain->weight(), Dtype::float32, {8, 64, 128});
}

TEST(Qwen4ExpQuantizationSpec, PrequantizedEmbeddingDequantisesOnlyLookedUpRows) {
    const Qwen4ExpPrequantizedEmbedding table(1000, 2560, affine4);
    // A row of 2560 values takes 2560 * 4 / 32 = 320 words and 2560 / 64 = 40 groups.
    expectLayout(table.weight(), Dtype::uint32, {1000, 320});
    expectLayout(table.scales(), Dtype::bfloat16, {1000, 40});
    expectLayout(*table.biases(), Dtype::bfloat16, {1000, 40});
    EXPECT_EQ(table.shape(), (std::pair<std::int64_t, std::int64_t>{1000, 2560}));
    // Fourteen equal ids shaped {2, 7} show that the result keeps the id shape and adds the
    // embedding width as its last axis.
    EXPECT_EQ(table(Array(std::vector<std::int32_t>(14, 3), {2, 7})).shape(), (Shape{2, 7, 2560}));
    // Used as an output layer, the same table maps width 2560 to one value per row, 1000 in all.
    EXPECT_EQ(table.asLinear(tensor::zeros({1, 3, 2560})).shape(), (Shape{1, 3, 1000}));
    const auto keys = table.parameters().flattened();
    EXPECT_EQ(keys.size(), 3u);
    // The three packed tensors must be frozen under their own keys, so that training leaves them
    // alone.
    for (const auto& [key, value] : keys) EXPECT_TRUE(table.isFrozen(key)) << key;

    Qwen4ExpPrequantizedEmbedding small(16, 64, affine4);
    const Array w = tensor::random::normal({16, 64}, 0, 1, Dtype::bfloat16, tensor::random::key(5));
    const tensor::QuantizedArrays packed = tensor::quantize(w, 64, 4);
    small.update(tree({{"weight", packed.weight}, {"scales", packed.scales}, {"biases", *packed.biases}}),
                 nn::VerifyUpdate::all);
    // The ids run backwards, 9 before 2, so rows returned in table order would fail the
    // comparison.
    const Array rows = small(Array(std::vector<std::int32_t>{9, 2}, {2}));
    const Array all = tensor::dequantize(packed.weight, packed.scales, packed.biases, 64, 4);
    expectClose(tensor::astype(rows, Dtype::float32),
                tensor::astype(tensor::take(all, Array(std::vector<std::int32_t>{9, 2}, {2}), 0), Dtype::float32));

    const Qwen4ExpPrequantizedEmbedding fp(8, 64, Spec{32, 4, QuantizationMode::mxfp4});
    EXPECT_FALSE(fp.biases().has_value());
}

using Qwen4ExpQuantizationSpecDeathTest = ::testing::Test;

TEST(Qwen4ExpQuantizationSpecDeathTest, BrokenPackingsStopTheProcess) {
    // The threadsafe style runs the test binary again for the dying statement instead of
    // continuing from a bare fork, which matters once the process has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Spec(64, 7, QuantizationMode::affine), "bits");
    EXPECT_DEATH(Spec(0, 4, QuantizationMode::affine), "group size");
    // 96 inputs in groups of 64 make one and a half groups.
    EXPECT_DEATH(qwen4ExpLinear(96, 8, false, affine4), "whole number of groups");
    // 70 inputs are 35 whole groups of 2, so the group check passes, but 70 * 3 = 210 bits do not
    // fill whole 32-bit words.
    EXPECT_DEATH(qwen4ExpLinear(70, 8, false, Spec{2, 3, QuantizationMode::affine}), "32-bit words");
}

}  // namespace ploven::qwen4ExpQuantizationSpecTests
