#include "Libraries/LM/Models/ExpertsStep.hpp"

#include "Libraries/NN/Activations.hpp"
#include "Libraries/Tensor/Random.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"
#include "Libraries/Tensor/ops/Elementwise.hpp"
#include "Libraries/Tensor/ops/Reduce.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lm::expertsStepTests {

using tensor::Array;
using tensor::Dtype;

constexpr std::int64_t width = 256, hiddenWidth = 128, expertCount = 6, chosen = 3;

// The portable kernels of the sanitizer build may have no int8 form, and so no step.
#define SKIP_WITHOUT_INT8_FORM()                                                                                       \
    if (!tensor::quantized::dotsInt8({4, tensor::quantized::ValueCodec::integer, 6}))                                 \
    GTEST_SKIP() << "this build's kernels have no int8 decode form"

void gatedSilu(Dtype, const float* gate, float* up, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        up[i] *= gate[i] / (1.0f + std::exp(-gate[i]));
    }
}

nn::QuantizedSwitchLinear packedExperts(std::int64_t outputs, std::int64_t inputs, std::uint64_t seed) {
    const nn::SwitchLinear dense(tensor::random::normal({expertCount, outputs, inputs}, 0, 0.05, Dtype::float32,
                                                        tensor::random::key(seed)),
                                 std::nullopt);
    return nn::QuantizedSwitchLinear(dense, 64, 4, tensor::QuantizationMode::affine);
}

struct Experts {
    nn::QuantizedSwitchLinear gate = packedExperts(hiddenWidth, width, 1), up = packedExperts(hiddenWidth, width, 2),
                              down = packedExperts(width, hiddenWidth, 3);
    // Two rows of one token each and their chosen experts.
    std::vector<int> indices = {4, 0, 2, 1, 4, 5};
    std::vector<float> weights = {0.5f, 0.3f, 0.2f, 0.6f, 0.25f, 0.15f};
    std::vector<ExpertProducts> products = [&] {
        std::vector<ExpertProducts> made;
        for (std::int64_t e = 0; e < gate.numExperts(); ++e) {
            made.push_back({expertRowProduct(gate, e), *expertRowProduct(up, e), *expertRowProduct(down, e)});
        }
        return made;
    }();

    ChosenExperts step() const {
        ChosenExperts experts;
        experts.chosen = chosen;
        experts.weights = weights;
        experts.hidden = gatedSilu;
        for (const int e : indices) {
            experts.products.push_back(&products[static_cast<std::size_t>(e)]);
        }
        return experts;
    }

    // The gathered path: every chosen expert's products, then the weighted sum.
    std::vector<float> gathered(const Array& x) const {
        const Array ids(indices, {2, 1, chosen});
        const Array rows = tensor::expandDims(x, {-2, -3});
        const Array hidden = nn::swiglu(gate(rows, ids), up(rows, ids));
        const Array outputs = tensor::squeeze(down(hidden, ids), {-2}); // [2, 1, k, width]
        const Array w = tensor::expandDims(Array(weights, {2, 1, chosen}), -1);
        return tensor::sum(tensor::multiply(outputs, w), -2).toVector<float>();
    }
};

// The products run on int8 activations, the gathered ones too, so they agree to their rounding; the step
// gives the same bits whether it runs on the pool's threads or on the calling thread alone.
TEST(ExpertsStepTests, TheStepMatchesTheGatheredProductsOnAnyThreadCount) {
    SKIP_WITHOUT_INT8_FORM();
    const Experts experts;
    const Array x = tensor::random::normal({2, 1, width}, 0, 1, Dtype::float32, tensor::random::key(7));
    const std::optional<Array> spread = chosenExpertsStep(x, experts.step());
    ASSERT_TRUE(spread);
    ASSERT_EQ(spread->shape(), x.shape());
    const std::vector<float> values = spread->toVector<float>(), expected = experts.gathered(x);
    double largest = 0, worst = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        largest = std::max(largest, std::abs(double(expected[i])));
        worst = std::max(worst, std::abs(double(values[i]) - expected[i]));
    }
    EXPECT_LT(worst, 0.03 * largest);
    std::optional<Array> alone;
    tensor::ThreadPool::shared().parallelFor(1, 1, [&](std::size_t, std::size_t) {
        alone = chosenExpertsStep(x, experts.step());
    });
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->toVector<float>(), values);
}

// A batch of many rows quantises its hidden rows in a phase of their own, a few rows on every thread for itself;
// the rows routed to one expert (expert 4 takes every row, more than one call of the kernel takes) are multiplied
// together: each row of the batch gets the bits the step gives that row alone.
TEST(ExpertsStepTests, EachRowOfABatchGetsTheBitsOfItsOwnStep) {
    SKIP_WITHOUT_INT8_FORM();
    const Experts experts;
    for (const std::int64_t rows : {4, 6}) {  // 12 and 18 products
        SCOPED_TRACE(rows);
        const Array x = tensor::random::normal({rows, 1, width}, 0, 1, Dtype::float32, tensor::random::key(9));
        const auto rowStep = [&](std::int64_t r) {
            ChosenExperts one = experts.step();
            const auto first = static_cast<std::size_t>(r % 2 * chosen);
            one.products = {one.products.begin() + first, one.products.begin() + first + chosen};
            one.weights = {one.weights.begin() + first, one.weights.begin() + first + chosen};
            return one;
        };
        ChosenExperts batch = rowStep(0);
        for (std::int64_t r = 1; r < rows; ++r) {
            const ChosenExperts one = rowStep(r);
            batch.products.insert(batch.products.end(), one.products.begin(), one.products.end());
            batch.weights.insert(batch.weights.end(), one.weights.begin(), one.weights.end());
        }
        const std::optional<Array> together = chosenExpertsStep(x, batch);
        ASSERT_TRUE(together);
        const std::vector<float> values = together->toVector<float>();
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::optional<Array> alone = chosenExpertsStep(tensor::sliceAxis(x, 0, r, r + 1), rowStep(r));
            ASSERT_TRUE(alone);
            EXPECT_EQ(alone->toVector<float>(),
                      std::vector<float>(values.begin() + r * width, values.begin() + (r + 1) * width))
                << "row " << r;
        }
    }
}

// A shared expert is added unweighted after the weighted sum; an input that is not finite, a row of another
// width or weights that do not match the chosen experts leave the work to the gathered path.
TEST(ExpertsStepTests, SharedExpertsAndInputsOutsideTheStep) {
    SKIP_WITHOUT_INT8_FORM();
    const Experts experts;
    const Array x = tensor::random::normal({1, 1, width}, 0, 1, Dtype::float32, tensor::random::key(8));
    ChosenExperts routed = experts.step();
    routed.products.erase(routed.products.begin() + chosen, routed.products.end());
    routed.weights.resize(chosen);
    ChosenExperts shared = routed;
    shared.shared = true;
    shared.products.push_back(shared.products.front());
    ChosenExperts alone = routed;
    alone.chosen = 1;
    alone.weights = {1.0f};
    alone.products.erase(alone.products.begin() + 1, alone.products.end());
    const std::vector<float> base = chosenExpertsStep(x, routed)->toVector<float>();
    const std::vector<float> withShared = chosenExpertsStep(x, shared)->toVector<float>();
    const std::vector<float> first = chosenExpertsStep(x, alone)->toVector<float>();
    for (std::size_t i = 0; i < base.size(); ++i) {
        EXPECT_FLOAT_EQ(withShared[i], base[i] + first[i]) << i;
    }

    std::vector<float> values = x.toVector<float>();
    values[5] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(chosenExpertsStep(Array(values, {1, 1, width}), routed));
    EXPECT_FALSE(chosenExpertsStep(tensor::sliceAxis(x, -1, 0, width / 2), routed));
    ChosenExperts short_ = routed;
    short_.weights.pop_back();
    EXPECT_FALSE(chosenExpertsStep(x, short_));
}

} // namespace lm::expertsStepTests
