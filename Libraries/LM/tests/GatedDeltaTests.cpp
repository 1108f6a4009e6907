#include "Libraries/LM/Models/GatedDelta.hpp"
#include "Libraries/Tensor/ops/Creation.hpp"
#include "Libraries/Tensor/ops/Layout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace lm::gatedDeltaTests {

using tensor::Array;

struct Sizes {
    int batch, length, keyHeads, valueHeads, keyDim, valueDim;
};

struct Inputs {
    Sizes n;
    std::vector<float> q, k, v, a, b, aLog, dtBias, state;
    std::vector<bool> mask; // [B, T], empty for none

    Array array(const std::vector<float>& values, tensor::Shape shape) const { return Array(values, std::move(shape)); }
};

Inputs randomInputs(const Sizes& n, std::uint32_t seed, bool withState, bool withMask) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 0.5f);
    const auto draw = [&](std::size_t count) {
        std::vector<float> values(count);
        for (float& value : values) {
            value = normal(random);
        }
        return values;
    };
    const std::size_t bt = static_cast<std::size_t>(n.batch * n.length);
    Inputs in{n,
              draw(bt * n.keyHeads * n.keyDim),
              draw(bt * n.keyHeads * n.keyDim),
              draw(bt * n.valueHeads * n.valueDim),
              draw(bt * n.valueHeads),
              draw(bt * n.valueHeads),
              draw(n.valueHeads),
              draw(n.valueHeads),
              withState ? draw(static_cast<std::size_t>(n.batch * n.valueHeads * n.valueDim * n.keyDim)) : std::vector<float>{},
              {}};
    if (withMask) {
        for (std::size_t i = 0; i < bt; ++i) {
            in.mask.push_back(i % 3 != 1);
        }
    }
    return in;
}

// The recurrence one sequence, head and token at a time.
std::pair<std::vector<double>, std::vector<double>> reference(const Inputs& in) {
    const Sizes& n = in.n;
    const int ratio = n.valueHeads / n.keyHeads;
    std::vector<double> y(static_cast<std::size_t>(n.batch * n.length * n.valueHeads * n.valueDim));
    std::vector<double> m(static_cast<std::size_t>(n.batch * n.valueHeads * n.valueDim * n.keyDim), 0.0);
    if (!in.state.empty()) {
        m.assign(in.state.begin(), in.state.end());
    }
    for (int b = 0; b < n.batch; ++b) {
        for (int h = 0; h < n.valueHeads; ++h) {
            double* state = &m[static_cast<std::size_t>((b * n.valueHeads + h) * n.valueDim * n.keyDim)];
            const int keyHead = h / ratio;
            for (int t = 0; t < n.length; ++t) {
                const int bt = b * n.length + t;
                const double u = in.a[bt * n.valueHeads + h] + in.dtBias[h];
                const double g = std::exp(-std::exp(double(in.aLog[h])) * std::log1p(std::exp(u)));
                const double beta = 1 / (1 + std::exp(-double(in.b[bt * n.valueHeads + h])));
                const float* q = &in.q[static_cast<std::size_t>((bt * n.keyHeads + keyHead) * n.keyDim)];
                const float* k = &in.k[static_cast<std::size_t>((bt * n.keyHeads + keyHead) * n.keyDim)];
                const float* v = &in.v[static_cast<std::size_t>((bt * n.valueHeads + h) * n.valueDim)];
                std::vector<double> updated(static_cast<std::size_t>(n.valueDim * n.keyDim));
                for (int i = 0; i < n.valueDim; ++i) {
                    double remembered = 0;
                    for (int j = 0; j < n.keyDim; ++j) {
                        remembered += g * state[i * n.keyDim + j] * k[j];
                    }
                    const double delta = (v[i] - remembered) * beta;
                    double out = 0;
                    for (int j = 0; j < n.keyDim; ++j) {
                        updated[i * n.keyDim + j] = g * state[i * n.keyDim + j] + k[j] * delta;
                        out += updated[i * n.keyDim + j] * q[j];
                    }
                    y[static_cast<std::size_t>((bt * n.valueHeads + h) * n.valueDim + i)] = out;
                }
                if (in.mask.empty() || in.mask[bt]) {
                    std::copy(updated.begin(), updated.end(), state);
                }
            }
        }
    }
    return {y, m};
}

GatedDeltaResult run(const Inputs& in, int start, int stop, const std::optional<Array>& state) {
    const Sizes& n = in.n;
    const auto part = [&](const std::vector<float>& values, tensor::Shape shape) {
        return tensor::sliceAxis(in.array(values, std::move(shape)), 1, start, stop);
    };
    std::optional<Array> mask;
    if (!in.mask.empty()) {
        std::vector<std::uint8_t> bytes(in.mask.begin(), in.mask.end());
        mask = tensor::sliceAxis(tensor::astype(Array(bytes, {n.batch, n.length}), tensor::Dtype::bool_), 1, start, stop);
    }
    return gatedDeltaUpdate(part(in.q, {n.batch, n.length, n.keyHeads, n.keyDim}),
                            part(in.k, {n.batch, n.length, n.keyHeads, n.keyDim}),
                            part(in.v, {n.batch, n.length, n.valueHeads, n.valueDim}),
                            part(in.a, {n.batch, n.length, n.valueHeads}), part(in.b, {n.batch, n.length, n.valueHeads}),
                            Array(in.aLog, {n.valueHeads}), Array(in.dtBias, {n.valueHeads}), state, mask);
}

void expectNear(const std::vector<float>& actual, const std::vector<double>& expected, std::size_t from = 0) {
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i], expected[from + i], 1e-4) << "element " << i;
    }
}

TEST(GatedDeltaTests, MatchesThePlainRecurrence) {
    const struct {
        const char* name;
        Sizes sizes;
        bool withState, withMask;
    } cases[] = {
        {"one value head per key head", {1, 5, 2, 2, 4, 3}, false, false},
        {"two value heads per key head, a state and a mask", {2, 6, 2, 4, 8, 4}, true, true},
        {"one token", {2, 1, 1, 3, 4, 4}, true, false},
        // Key rows of whole vectors and a tail; the second sequence's only token is masked, so its state is kept.
        {"wide key heads, one token masked out", {2, 1, 1, 2, 40, 6}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Inputs in = randomInputs(c.sizes, 11, c.withState, c.withMask);
        const Sizes& n = c.sizes;
        std::optional<Array> state;
        if (c.withState) {
            state = Array(in.state, {n.batch, n.valueHeads, n.valueDim, n.keyDim});
        }
        const GatedDeltaResult result = run(in, 0, n.length, state);
        const auto [y, finalState] = reference(in);
        EXPECT_EQ(result.y.shape(), (tensor::Shape{n.batch, n.length, n.valueHeads, n.valueDim}));
        EXPECT_EQ(result.state.dtype(), tensor::Dtype::float32);
        expectNear(result.y.toVector<float>(), y);
        expectNear(result.state.toVector<float>(), finalState);
    }
}

TEST(GatedDeltaTests, TwoCallsCarryingTheStateEqualOneCall) {
    const Inputs in = randomInputs({2, 7, 1, 2, 4, 4}, 5, false, true);
    const auto [y, finalState] = reference(in);
    const GatedDeltaResult first = run(in, 0, 4, std::nullopt);
    const GatedDeltaResult second = run(in, 4, 7, first.state);
    const std::vector<float> firstY = first.y.toVector<float>(), secondY = second.y.toVector<float>();
    // y is [B, T, Hv, Dv]: 4 and 3 tokens of 2 · 4 values per row.
    for (int b = 0; b < 2; ++b) {
        expectNear({firstY.begin() + b * 32, firstY.begin() + (b + 1) * 32}, y, b * 56);
        expectNear({secondY.begin() + b * 24, secondY.begin() + (b + 1) * 24}, y, b * 56 + 32);
    }
    expectNear(second.state.toVector<float>(), finalState);
}

TEST(GatedDeltaTests, GatesAndMasksOfOtherRanksAreRefused) {
    const Array q = tensor::zeros({1, 2, 1, 4}), v = tensor::zeros({1, 2, 1, 4}), ab = tensor::zeros({1, 2, 1});
    const Array heads = tensor::zeros({1});
    EXPECT_THAT([&] { gatedDeltaUpdate(q, q, v, tensor::zeros({1, 2, 1, 4, 1}), ab, heads, heads); },
                ::testing::ThrowsMessage<tensor::InvalidArgument>(::testing::HasSubstr("Unsupported gating shape")));
    EXPECT_THAT([&] { gatedDeltaUpdate(q, q, v, ab, ab, heads, heads, std::nullopt, tensor::ones({1, 2, 1, 1, 1})); },
                ::testing::ThrowsMessage<tensor::InvalidArgument>(::testing::HasSubstr("Unsupported mask shape")));
}

} // namespace lm::gatedDeltaTests
