/*
 * Compares the vision encoder with a slow second implementation written as plain loops. Tower
 * builds a tiny encoder with random weights and copies them by name into a Reference, which then
 * computes the same output from the same pixels. Because the two share only weights and pixels, a
 * slip in token order, axis layout, rotary angles or activation shows up as a numeric difference.
 * Further tests check the position table and rotary angles on grids small enough to work out by
 * hand, and the order in which pixel checks and the caller's hooks run.
 */
#include "PLOVENDORUravuza/ZuvozEvorRuntime/Qwen4ExpVisionEncoder44.hpp"

#include "Libraries/Tensor/ops/Layout.hpp"
#include "PLOVENDORUravuza/HybridModel/tests/HybridModelTestSupport.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/tests/ZuvozEvorRuntimeTestSupport.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionError44.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace ploven::qwen4ExpVisionEncoder44Tests {

using hybridModelTest::Vector;
using tensor::Array;

// The whole tower written out as plain loops over one temporal group, from the spelled-out rules: patch
// products, bilinear table resampling, layer norms, rotary pairs per (row, column), softmax attention over
// every patch, the tanh and exact GELUs and the 2 × 2 merge.
struct Reference {
    Qwen4ExpVisionConfiguration c;
    std::map<std::string, Vector> w;

    // Parameter names are the encoder's own; an unknown one throws from at instead of yielding an
    // empty vector.
    const Vector& p(const std::string& name) const { return w.at(name); }

    // Normalises each run of hiddenSize values by itself, so x must hold whole rows. The variance
    // divides by d, not d - 1, and 1e-6 is added under the root, so a constant row gives just the
    // bias instead of a division by zero.
    Vector layerNorm(const Vector& x, const std::string& prefix) const {
        const auto d = static_cast<std::size_t>(c.hiddenSize);
        Vector y(x.size());
        for (std::size_t start = 0; start < x.size(); start += d) {
            double mean = 0, var = 0;
            for (std::size_t i = 0; i < d; ++i) mean += x[start + i];
            mean /= double(d);
            for (std::size_t i = 0; i < d; ++i) var += (x[start + i] - mean) * (x[start + i] - mean);
            var /= double(d);
            for (std::size_t i = 0; i < d; ++i) {
                y[start + i] = float((x[start + i] - mean) / std::sqrt(var + 1e-6) * p(prefix + ".weight")[i] +
                                     p(prefix + ".bias")[i]);
            }
        }
        return y;
    }

    Vector linear(const Vector& x, const std::string& prefix, std::int64_t in, std::int64_t out) const {
        Vector y = hybridModelTest::linear(p(prefix + ".weight"), x, in, out);
        // The output is rows of out values laid end to end, so i % out finds the bias of a value
        // in any row.
        for (std::size_t i = 0; i < y.size(); ++i) y[i] += p(prefix + ".bias")[i % std::size_t(out)];
        return y;
    }

    // pixels of one group [T, H, W, 3] → rows [L/4, out].
    Vector operator()(const Vector& pixels, std::int64_t height, std::int64_t width) const {
        const std::int64_t ps = c.patchSize, t = c.temporalPatchSize, d = c.hiddenSize;
        const std::int64_t gh = height / ps, gw = width / ps, L = gh * gw;
        std::vector<std::pair<std::int64_t, std::int64_t>> place(static_cast<std::size_t>(L));
        Vector x(static_cast<std::size_t>(L * d));
        for (std::int64_t r = 0; r < gh; ++r) {
            for (std::int64_t col = 0; col < gw; ++col) {
                // Tokens run window by window, and inside a 2 × 2 window row by row. With gw = 4,
                // patch (2, 1) lies in window 1 · 2 + 0 = 2, so its token is 2 · 4 + 0 + 1 = 9.
                // The merger relies on the four patches of a window being neighbours.
                const std::int64_t token = ((r / 2) * (gw / 2) + col / 2) * 4 + (r % 2) * 2 + col % 2;
                // Keeps the patch's grid place for the rotary angles, as it can't be read off the
                // token index directly.
                place[std::size_t(token)] = {r, col};
                // Table position by bilinear blending of the 48 × 48 grid.
                const auto coordinate = [](std::int64_t i, std::int64_t n) {
                    // Stretches the grid so that its first and last patch fall on the table's
                    // edges: four patches land at 0, 15.67, 31.33 and 47. The max avoids dividing
                    // by zero for a single patch, which then sits at 0.
                    return 47.0f * float(i) / float(std::max<std::int64_t>(n - 1, 1));
                };
                const float hp = coordinate(r, gh), wp = coordinate(col, gw);
                // At the far edge the next row or column would be 48, outside the table, so it is
                // held at 47; its weight is 0 there, so the result does not change.
                const int h0 = int(hp), w0 = int(wp), h1 = std::min(h0 + 1, 47), w1 = std::min(w0 + 1, 47);
                const float dh = hp - float(h0), dw = wp - float(w0);
                for (std::int64_t o = 0; o < d; ++o) {
                    double sum = p("patch_embed.proj.bias")[std::size_t(o)];
                    for (std::int64_t f = 0; f < t; ++f)
                        for (std::int64_t i = 0; i < ps; ++i)
                            for (std::int64_t j = 0; j < ps; ++j)
                                for (std::int64_t ch = 0; ch < 3; ++ch) {
                                    // The kernel is indexed as [out, frame, row, column, colour],
                                    // colour last like the pixels. Other axis orders would need
                                    // another formula here.
                                    const std::int64_t wi = (((o * t + f) * ps + i) * ps + j) * 3 + ch;
                                    const std::int64_t pi = ((f * height + r * ps + i) * width + col * ps + j) * 3 + ch;
                                    sum += double(p("patch_embed.proj.weight")[std::size_t(wi)]) * pixels[std::size_t(pi)];
                                }
                    const auto table = [&](int row, int column) {
                        return p("pos_embed")[std::size_t((row * 48 + column) * d + o)];
                    };
                    // The four weights add up to 1. The blended table value is added to the patch
                    // product, so x holds both from the start.
                    sum += table(h0, w0) * (1 - dh) * (1 - dw) + table(h0, w1) * (1 - dh) * dw +
                           table(h1, w0) * dh * (1 - dw) + table(h1, w1) * dh * dw;
                    x[std::size_t(token * d + o)] = float(sum);
                }
            }
        }
        // With a head width of 16, half is 8 and freqs is 4: angles 0 to 3 come from the row and 4
        // to 7 from the column. The head width has to be a multiple of four, or the column angles
        // would run past the vector.
        const std::int64_t heads = c.numHeads, hd = d / heads, half = hd / 2, freqs = (half + 1) / 2;
        for (std::int64_t k = 0; k < c.depth; ++k) {
            const std::string b = "blocks." + std::to_string(k) + ".";
            Vector qkv = linear(layerNorm(x, b + "norm1"), b + "attn.qkv", d, 3 * d);
            const auto rotate = [&](std::int64_t token, std::int64_t part, std::int64_t head) {
                // A row of qkv is 3 · d wide: query, key and value one after the other, each split
                // into heads. Part 0 is the query and part 1 the key; the rotation writes back in
                // place.
                float* v = &qkv[std::size_t(token * 3 * d + part * d + head * hd)];
                Vector angle(static_cast<std::size_t>(half));
                for (std::int64_t j = 0; j < freqs; ++j) {
                    // With half = 8 the frequencies are 1, 0.1, 0.01 and 0.001.
                    const float inverse = 1.0f / std::pow(10000.0f, float(2 * j) / float(half));
                    angle[std::size_t(j)] = float(place[std::size_t(token)].first) * inverse;
                    angle[std::size_t(freqs + j)] = float(place[std::size_t(token)].second) * inverse;
                }
                for (std::int64_t j = 0; j < half; ++j) {
                    // Both values are copied first, because v[j] is overwritten before v[j + half]
                    // is worked out from the old pair. The partner of j is half a head away, not
                    // the next element.
                    const float a = v[j], bb = v[j + half];
                    v[j] = a * std::cos(angle[std::size_t(j)]) - bb * std::sin(angle[std::size_t(j)]);
                    v[j + half] = a * std::sin(angle[std::size_t(j)]) + bb * std::cos(angle[std::size_t(j)]);
                }
            };
            for (std::int64_t token = 0; token < L; ++token)
                for (std::int64_t head = 0; head < heads; ++head) {
                    // Query and key are turned, the value is left alone, so position affects the
                    // scores but not the content that is summed.
                    rotate(token, 0, head);
                    rotate(token, 1, head);
                }
            Vector attended(static_cast<std::size_t>(L * d));
            for (std::int64_t head = 0; head < heads; ++head)
                for (std::int64_t q = 0; q < L; ++q) {
                    // Scores are taken against all L patches of the group, with no mask and no
                    // link to other groups.
                    std::vector<double> score(static_cast<std::size_t>(L));
                    double top = -1e300, total = 0;
                    for (std::int64_t key = 0; key < L; ++key) {
                        double dot = 0;
                        for (std::int64_t j = 0; j < hd; ++j)
                            dot += double(qkv[std::size_t(q * 3 * d + head * hd + j)]) *
                                   qkv[std::size_t(key * 3 * d + d + head * hd + j)];
                        score[std::size_t(key)] = dot / std::sqrt(double(hd));
                        top = std::max(top, score[std::size_t(key)]);
                    }
                    // Subtracting the largest score makes the greatest exponential exactly 1, so
                    // exp can't overflow and total can't be 0. The softmax itself is unchanged by
                    // the shift.
                    for (double& s : score) total += (s = std::exp(s - top));
                    for (std::int64_t j = 0; j < hd; ++j) {
                        double sum = 0;
                        for (std::int64_t key = 0; key < L; ++key)
                            sum += score[std::size_t(key)] / total * qkv[std::size_t(key * 3 * d + 2 * d + head * hd + j)];
                        attended[std::size_t(q * d + head * hd + j)] = float(sum);
                    }
                }
            const Vector projected = linear(attended, b + "attn.proj", d, d);
            // The block's input is added back to the attention result; norm2 below must see this
            // sum, not the old x.
            for (std::size_t i = 0; i < x.size(); ++i) x[i] += projected[i];
            Vector inner = linear(layerNorm(x, b + "norm2"), b + "mlp.linear_fc1", d, c.intermediateSize);
            // The blocks use the tanh approximation of GELU, while the merger uses the exact erf
            // form. Swapping them would shift the values only slightly.
            for (float& v : inner) v = float(0.5 * v * (1 + std::tanh(std::sqrt(2 / M_PI) * (v + 0.044715 * v * v * v))));
            const Vector mlp = linear(inner, b + "mlp.linear_fc2", c.intermediateSize, d);
            for (std::size_t i = 0; i < x.size(); ++i) x[i] += mlp[i];
        }
        // Normalised per patch, at width d, before the merge.
        const Vector normed = layerNorm(x, "merger.norm");
        // Reading the same values with an input width of 4 · d joins four tokens into one row
        // without moving anything, which works only because of the window order. L = 8 patches
        // thus give 2 rows.
        Vector inner = linear(normed, "merger.linear_fc1", 4 * d, 4 * d);
        for (float& v : inner) v = float(0.5 * v * (1 + std::erf(v / std::sqrt(2.0))));
        return linear(inner, "merger.linear_fc2", 4 * d, c.outHiddenSize);
    }
};

// The configuration is declared before the encoder because members are initialised in that order
// and the encoder is built from it.
struct Tower {
    Qwen4ExpVisionConfiguration configuration = zuvozEvorRuntimeTest::tinyVisionConfiguration();
    std::shared_ptr<Qwen4ExpVisionEncoder44> encoder = std::make_shared<Qwen4ExpVisionEncoder44>(configuration);

    Tower() { hybridModelTest::randomize(*encoder, 40, 0.2); }

    // Copies the current weights, so a Reference does not follow later changes to the encoder.
    Reference reference() const {
        Reference r{configuration, {}};
        for (const auto& [name, value] : encoder->parameters().flattened()) r.w.emplace(name, hybridModelTest::values(value));
        return r;
    }
};

TEST(Qwen4ExpVisionEncoder44, EncodesEachTemporalGroupAsThePlainLoopReferenceDoes) {
    const Tower tower;
    // Two groups of a 32 × 64 input: a 2 × 4 patch grid, two merge windows per group.
    const Array pixels = hybridModelTest::randomArray({2, 2, 32, 64, 3}, 5, 0.5);
    std::vector<std::uint64_t> announced;
    int checks = 0;
    const Array encoded =
        tower.encoder->encode(pixels, [&](std::uint64_t bytes) { announced.push_back(bytes); }, [&] { ++checks; });
    EXPECT_EQ(encoded.shape(), (tensor::Shape{4, 64}));
    // One announcement covers both groups: 8 · (1024 + 512) = 12288 bytes.
    EXPECT_EQ(announced, (std::vector<std::uint64_t>{8 * (32 * 32 + 8 * 64)}));
    EXPECT_EQ(checks, 2 * (1 + 2 + 1)) << "before each group and block, after each group";
    const Reference reference = tower.reference();
    const Vector all = hybridModelTest::values(pixels);
    const std::size_t group = all.size() / 2;
    // The reference runs once per group and the rows are joined afterwards. If the encoder let one
    // temporal group attend to the other, the results would part here.
    Vector expected = reference(Vector(all.begin(), all.begin() + std::ptrdiff_t(group)), 32, 64);
    const Vector second = reference(Vector(all.begin() + std::ptrdiff_t(group), all.end()), 32, 64);
    expected.insert(expected.end(), second.begin(), second.end());
    hybridModelTest::expectClose(hybridModelTest::values(encoded), expected, 2e-3f, "encode");
    // The plain forward keeps the group axis and gives the same rows.
    const Array plain = (*tower.encoder)(pixels);
    EXPECT_EQ(plain.shape(), (tensor::Shape{2, 2, 64}));
    hybridModelTest::expectClose(hybridModelTest::values(plain), expected, 2e-3f, "plain forward");
    const auto trace = tower.encoder->forwardTrace(pixels);
    // Blocks are counted from 0, so this is the last of the two.
    EXPECT_EQ(trace.count("block_1_after_attention"), 1u);
    hybridModelTest::expectClose(hybridModelTest::values(trace.at("output")), expected, 2e-3f, "trace");
}

TEST(Qwen4ExpVisionEncoder44, PositionTableAndRotaryPairsFollowTheWindowOrder) {
    const Tower tower;
    // A 2 × 2 grid takes the table's four corners with weight 1 each.
    const Vector corners = hybridModelTest::values(tower.encoder->interpolatedPositionEmbeddings(2, 2));
    // The vector is copied on purpose: p returns a reference into a temporary Reference, which is
    // gone at the end of the line.
    const Vector table = tower.reference().p("pos_embed");
    const std::size_t d = 32;
    // Rows of the flattened 48 × 48 table: 47 is the end of the first row, 47 · 48 = 2256 the
    // start of the last and 2303 its end. The blend weights are exactly 0 and 1 here, so the
    // values can be compared without a tolerance.
    for (const auto& [token, row] : {std::pair{0, 0}, {1, 47}, {2, 2256}, {3, 2303}}) {
        EXPECT_EQ(Vector(corners.begin() + std::ptrdiff_t(token * d), corners.begin() + std::ptrdiff_t((token + 1) * d)),
                  Vector(table.begin() + std::ptrdiff_t(row * d), table.begin() + std::ptrdiff_t((row + 1) * d)));
    }
    // Rotary (row, column) pairs of a 4 × 2 grid: the first frequency is 1, so the angles are the pairs.
    const Vector rotary = hybridModelTest::values(tower.encoder->rotaryEmbeddings(4, 2));
    // Eight tokens with eight angles each.
    ASSERT_EQ(rotary.size(), 8u * 8u);
    std::vector<std::pair<float, float>> pairs;
    // Angle 0 is the first one of the row half and angle 4 the first of the column half.
    for (std::size_t token = 0; token < 8; ++token) pairs.emplace_back(rotary[token * 8], rotary[token * 8 + 4]);
    EXPECT_EQ(pairs, (std::vector<std::pair<float, float>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}));
}

TEST(Qwen4ExpVisionEncoder44, RefusesPixelsItCannotTakeBeforeEitherHookAndPassesHookErrorsOn) {
    const Tower tower;
    // In turn: a height of three patches, which leaves half a window; one frame instead of two;
    // four channels; no groups; and a missing axis.
    for (const tensor::Shape& shape : std::vector<tensor::Shape>{
             {1, 2, 48, 32, 3}, {1, 1, 32, 32, 3}, {1, 2, 32, 32, 4}, {0, 2, 32, 32, 3}, {2, 32, 32, 3}}) {
        int hooks = 0;
        try {
            tower.encoder->encode(tensor::zeros(shape), [&](std::uint64_t) { ++hooks; }, [&] { ++hooks; });
            ADD_FAILURE() << "accepted";
        } catch (const ZuvozEvorVisionError44& error) {
            EXPECT_EQ(error.code(), ZuvozEvorVisionError44::Code::invalidPixelShape);
        }
        // One counter serves both hooks, so 0 proves that the shape is checked before either of
        // them runs.
        EXPECT_EQ(hooks, 0);
    }
    int allocations = 0;
    const std::runtime_error stop("stop");
    EXPECT_THROW(tower.encoder->encode(tensor::zeros({1, 2, 32, 32, 3}), [&](std::uint64_t) { ++allocations; },
                                       [&] { throw stop; }),
                 std::runtime_error);
    // The allocation hook has run once by the time the check hook throws, so memory is announced
    // before the first check.
    EXPECT_EQ(allocations, 1);
}

}  // namespace ploven::qwen4ExpVisionEncoder44Tests
