// The samplers' shared pieces: keys rank every kind of float (signed zeros, subnormals, infinities) with both orders
// among equals and give back their value's bits and index; the vector weights follow exp within the exp loop's
// accuracy, in place too.

#include "Libraries/Tensor/Sampling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <vector>

namespace tensor::sampling {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

TEST(SamplingKeys, RankByValueThenByTheTiesOrderAndGiveBackWhatMadeThem) {
    const float subnormal = std::numeric_limits<float>::denorm_min();
    const std::vector<float> values = {1.5f, -0.0f, 0.0f, -inf,  inf, subnormal, -subnormal, -1e30f, 1.5f,
                                       -2,   0.0f,  -inf, 1e30f, -2,  -0.0f,     1.5f,       3e-39f};
    // Descending by value, +0 above -0, and the tie order among equal bits.
    const auto above = [&](std::uint32_t a, std::uint32_t b, Ties ties) {
        const float x = values[a];
        const float y = values[b];
        if (x != y) return x > y;
        if (std::signbit(x) != std::signbit(y)) return !std::signbit(x);
        return ties == Ties::lowerIndexFirst ? a < b : a > b;
    };
    for (const Ties ties : {Ties::lowerIndexFirst, Ties::laterIndexFirst}) {
        SCOPED_TRACE(ties == Ties::lowerIndexFirst ? "lower first" : "later first");
        std::vector<std::uint32_t> expected(values.size());
        std::iota(expected.begin(), expected.end(), 0U);
        std::sort(expected.begin(), expected.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return above(a, b, ties); });
        std::vector<std::uint64_t> keys;
        for (std::uint32_t i = 0; i < values.size(); ++i) keys.push_back(descendingKey(values[i], i, ties));
        std::sort(keys.begin(), keys.end(), std::greater<>());
        for (std::size_t r = 0; r < keys.size(); ++r) {
            const std::uint32_t index = indexOf(keys[r], ties);
            EXPECT_EQ(index, expected[r]) << r;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(valueOf(keys[r])), std::bit_cast<std::uint32_t>(values[index])) << r;
            if (r > 0) {
                EXPECT_EQ(sameValue(keys[r], keys[r - 1]),
                          std::bit_cast<std::uint32_t>(values[index]) ==
                              std::bit_cast<std::uint32_t>(values[indexOf(keys[r - 1], ties)]))
                    << r;
            }
        }
    }
    // The highest index a key holds.
    constexpr std::uint32_t last = 0xFFFFFFFFU;
    EXPECT_EQ(indexOf(descendingKey(2, last, Ties::lowerIndexFirst), Ties::lowerIndexFirst), last);
    EXPECT_EQ(indexOf(descendingKey(2, last, Ties::laterIndexFirst), Ties::laterIndexFirst), last);
}

TEST(SamplingWeights, FollowExpInPlaceToo) {
    const float top = 3.25f;
    std::vector<float> values;
    for (int i = 0; i < 203; ++i) values.push_back(top - 0.37f * float(i));
    values[5] = -inf;
    values[6] = top;
    std::vector<float> weights(values.size());
    expWeights(values, top, weights.data());
    std::vector<float> inPlace = values;
    expWeights(inPlace, top, inPlace.data());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double expected = std::exp(double(values[i] - top));
        EXPECT_NEAR(weights[i], expected, 4e-7 * expected + 1e-38) << i;
        EXPECT_EQ(inPlace[i], weights[i]) << i;
    }
    EXPECT_EQ(weights[5], 0.0f);
    EXPECT_EQ(weights[6], 1.0f);
}

}  // namespace
}  // namespace tensor::sampling
