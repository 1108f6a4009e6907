// Several packed projections of one input in one region: each output the same as the layer's own product for
// rows of one token (float32 and bfloat16, two weight formats, one row and several in one call), and the layers or
// inputs the step declines.

#include "Libraries/LM/Models/TokenStepParts.hpp"

#include "Libraries/LM/tests/TokenStepTestSupport.hpp"
#include "Libraries/NN/QuantizedLinear.hpp"
#include "Libraries/Tensor/Random.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace lm::sharedInputProjectionsTests {

using tensor::Array;
using tensor::Dtype;
using token_step::SharedInputProjections;

constexpr std::int64_t width = 256;

std::shared_ptr<nn::Linear> packed(std::int64_t outputs, int bits, std::uint64_t seed, Dtype tables = Dtype::float32,
                                   bool bias = false) {
    const Array weight = tensor::astype(
        tensor::random::normal({outputs, width}, 0, 0.05, Dtype::float32, tensor::random::key(seed)), tables);
    return std::make_shared<nn::QuantizedLinear>(weight, bias ? std::optional(tensor::zeros({outputs})) : std::nullopt,
                                                 64, bits);
}

std::vector<float> values(const Array& a) { return tensor::astype(a, Dtype::float32).toVector<float>(); }

TEST(SharedInputProjectionsTests, EachOutputIsTheLayersOwnProduct) {
    SKIP_WITHOUT_FUSED_FORM();
    for (const Dtype type : {Dtype::float32, Dtype::bfloat16}) {
        SCOPED_TRACE(type == Dtype::float32 ? "float32" : "bfloat16");
        // A wide and a narrow projection of 4 bits and one of 8: two weight formats, rows of one token each.
        const SharedInputProjections::Linears linears{packed(300, 4, 1, type), packed(32, 4, 2, type),
                                                      packed(70, 8, 3, type)};
        std::unique_ptr<SharedInputProjections> held;
        std::vector<const void*> declined;
        const SharedInputProjections* projections = SharedInputProjections::kept(held, declined, linears);
        ASSERT_NE(projections, nullptr);
        EXPECT_EQ(SharedInputProjections::kept(held, declined, linears), projections);
        // One row, a few, and more than one call of the kernel takes; past maxRows, a prompt's, none.
        for (const std::int64_t rows :
             {std::int64_t{1}, std::int64_t{3}, std::int64_t{6}, SharedInputProjections::maxRows + 1}) {
            SCOPED_TRACE(rows);
            const Array x = tensor::astype(
                tensor::random::normal({rows, 1, width}, 0, 1, Dtype::float32, tensor::random::key(4)), type);
            const std::optional<std::vector<Array>> outputs = (*projections)(x);
            if (rows > SharedInputProjections::maxRows) {
                EXPECT_FALSE(outputs);
                continue;
            }
            ASSERT_TRUE(outputs);
            ASSERT_EQ(outputs->size(), linears.size());
            for (std::size_t i = 0; i < linears.size(); ++i) {
                const Array own = (*linears[i])(x);
                EXPECT_EQ((*outputs)[i].shape(), own.shape()) << i;
                EXPECT_EQ((*outputs)[i].dtype(), own.dtype()) << i;
                EXPECT_EQ(values((*outputs)[i]), values(own)) << i;
            }
        }
        const Array x =
            tensor::astype(tensor::random::normal({3, 1, width}, 0, 1, Dtype::float32, tensor::random::key(4)), type);
        // A value that is not finite is left to the layers' own products.
        const Array broken = tensor::where(tensor::equal(tensor::arange(0, width, 1, Dtype::int32), Array(5)),
                                           tensor::astype(Array(std::numeric_limits<float>::quiet_NaN()), type), x);
        EXPECT_FALSE((*projections)(broken));
    }
    // Tables wider than the rows make the layer's output wider: left to the layer too.
    const SharedInputProjections::Linears floatTables{packed(64, 4, 5, Dtype::float32)};
    std::unique_ptr<SharedInputProjections> held;
    std::vector<const void*> declined;
    const SharedInputProjections* projections = SharedInputProjections::kept(held, declined, floatTables);
    ASSERT_NE(projections, nullptr);
    EXPECT_FALSE((*projections)(tensor::astype(tensor::ones({1, 1, width}), Dtype::bfloat16)));
}

// A single layer's product through the step: one row, several, and a prompt's many (the layer's own product), a
// layer the step takes and one it does not, each the layer's own values.
TEST(SharedInputProjectionsTests, TokenRowProjectionGivesTheLayersProduct) {
    SKIP_WITHOUT_FUSED_FORM();
    for (const Dtype type : {Dtype::float32, Dtype::bfloat16}) {
        SCOPED_TRACE(type == Dtype::float32 ? "float32" : "bfloat16");
        token_step::TokenRowProjection projection;
        const auto plain = std::make_shared<nn::Linear>(width, 16, false);
        for (const auto& linear : {packed(96, 4, 10, type), plain}) {
            for (const std::int64_t rows : {1, 3, 12}) {
                SCOPED_TRACE(rows);
                const Array x = tensor::astype(
                    tensor::random::normal({rows, 1, width}, 0, 1, Dtype::float32, tensor::random::key(11)), type);
                const Array own = (*linear)(x), stepped = projection(linear, x);
                EXPECT_EQ(stepped.shape(), own.shape());
                EXPECT_EQ(stepped.dtype(), own.dtype());
                EXPECT_EQ(values(stepped), values(own));
            }
        }
    }
}

TEST(SharedInputProjectionsTests, LayersTheStepDoesNotTake) {
    const auto plain = std::make_shared<nn::Linear>(width, 16, false);
    const auto narrower = std::make_shared<nn::QuantizedLinear>(
        tensor::random::normal({16, 128}, 0, 0.05, Dtype::float32, tensor::random::key(6)), std::nullopt, 64, 4);
    struct Case {
        const char* name;
        SharedInputProjections::Linears linears;
    };
    const Case cases[] = {
        {"none", {}},
        {"a float layer", {packed(32, 4, 7), plain}},
        {"a bias", {packed(32, 4, 8, Dtype::float32, true)}},
        {"another input width", {packed(32, 4, 9), narrower}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SharedInputProjections> held;
        std::vector<const void*> declined;
        EXPECT_EQ(SharedInputProjections::kept(held, declined, c.linears), nullptr);
        EXPECT_FALSE(held);
    }
}

} // namespace lm::sharedInputProjectionsTests
