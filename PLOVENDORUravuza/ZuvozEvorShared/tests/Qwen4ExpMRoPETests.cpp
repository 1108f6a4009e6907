/*
 * Checks a three-axis rotary embedding from its frequencies, through its cosine and sine tables
 * and their application to a tensor, to the position ids built for text and image prompts.
 * Expected values come from closed formulas, a plain loop, hand-written position rows or a second
 * route through the same code. Where two routes must agree the comparison is exact; only values
 * computed separately in double precision get a tolerance.
 */
#include "PLOVENDORUravuza/ZuvozEvorShared/Qwen4ExpMRoPE.hpp"

#include "Libraries/Tensor/Tensor.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ploven {
namespace qwen4_exp_mrope_tests {

using tensor::Array;
using tensor::Dtype;

// 64 rotary channels make 32 frequency slots, which the three section sizes 11 + 11 + 10 add up
// to.
Qwen4ExpMRoPE standardRope() { return Qwen4ExpMRoPE(64, 1e7f, {11, 11, 10}); }

// Cuts one axis out of [3, 1, n] ids, whose flat form holds the axes one after another: for n = 8,
// axis 1 is elements 8 to 15.
std::vector<std::int32_t> row(const Array& ids, int axis) {
    const auto all = ids.toVector<std::int32_t>();
    const auto n = static_cast<std::ptrdiff_t>(ids.dim(2));
    return {all.begin() + axis * n, all.begin() + (axis + 1) * n};
}

TEST(Qwen4ExpMRoPE, FrequenciesFollowTheBase) {
    const auto rope = standardRope();
    ASSERT_EQ(rope.invFreq().size(), 32u);
    EXPECT_FLOAT_EQ(rope.invFreq()[0], 1.0f);
    // Slot i has the exponent -2i / 64, so the last slot, 31, gives -62 / 64.
    EXPECT_NEAR(rope.invFreq()[31], std::pow(1e7, -62.0 / 64.0), 1e-12);
}

TEST(Qwen4ExpMRoPE, TwoDimensionalPositionsEqualThreeEqualAxes) {
    const auto rope = standardRope();
    const auto [cos2, sin2] = rope.computeCosSin(Array(std::vector<std::int32_t>{5, 6}, {1, 2}));
    // The pair 5, 6 is written once per axis, so the flat data reads as three equal rows of [3, 1,
    // 2].
    const auto [cos3, sin3] = rope.computeCosSin(Array(std::vector<std::int32_t>{5, 6, 5, 6, 5, 6}, {3, 1, 2}));
    EXPECT_EQ(cos2.shape(), (tensor::Shape{1, 2, 64}));
    EXPECT_EQ(cos2.toVector<float>(), cos3.toVector<float>());
    EXPECT_EQ(sin2.toVector<float>(), sin3.toVector<float>());
}

// Moving only the height (or width) positions changes exactly that axis's interleaved slots and their copies.
TEST(Qwen4ExpMRoPE, EachAxisOwnsItsInterleavedSlots) {
    const auto rope = standardRope();
    // The reference has all axes at position 3. Each round below moves a single axis to 40, so a
    // channel that differs must read that axis.
    const auto base = rope.computeCosSin(Array(std::vector<std::int32_t>{3, 3, 3}, {3, 1, 1})).second.toVector<float>();
    for (int axis = 1; axis <= 2; ++axis) {
        std::vector<std::int32_t> moved{3, 3, 3};
        moved[static_cast<std::size_t>(axis)] = 40;
        const auto sin = rope.computeCosSin(Array(moved, {3, 1, 1})).second.toVector<float>();
        for (int channel = 0; channel < 64; ++channel) {
            // The second 32 channels repeat the slots of the first 32, so channel 33 belongs to
            // the same axis as channel 1.
            const int slot = channel % 32;
            // Height owns slots 1, 4, … 31 (eleven) and width owns 2, 5, … 29 (ten); the remaining
            // eleven stay with the temporal axis and must not change.
            const bool owned = slot % 3 == axis && slot / 3 < (axis == 1 ? 11 : 10);
            EXPECT_EQ(sin[static_cast<std::size_t>(channel)] != base[static_cast<std::size_t>(channel)], owned)
                << "axis " << axis << " channel " << channel;
        }
    }
}

// Plain-loop rotate-half over text positions; channels past the rotary part pass unchanged.
TEST(Qwen4ExpMRoPE, ApplyRotatesTheFirstChannelsOnly) {
    const auto rope = standardRope();
    // 128 channels are twice the rotary width, so the upper 64 show whether the rest passes
    // through. The fixed key makes the input repeatable.
    const Array x = tensor::random::normal({1, 2, 3, 128}, 0, 1, Dtype::float32, tensor::random::key(7));
    const Array y = rope.apply(x, Qwen4ExpMRoPE::textPositionIDs(3, 4));
    const auto in = x.toVector<float>(), out = y.toVector<float>();
    for (int head = 0; head < 2; ++head) {
        for (int t = 0; t < 3; ++t) {
            // Flat start of one head's token in the [1, 2, 3, 128] layout.
            const std::size_t base = static_cast<std::size_t>((head * 3 + t) * 128);
            for (int c = 0; c < 128; ++c) {
                float expected = in[base + c];
                if (c < 64) {
                    const int slot = c % 32;
                    // The position ids start at 4, so token t is rotated by position 4 + t.
                    const double angle = (4 + t) * rope.invFreq()[static_cast<std::size_t>(slot)];
                    // Channels pair up 32 apart, and the lower one takes its partner negated:
                    // channel 5 uses minus channel 37, channel 37 uses plus channel 5.
                    const float partner = c < 32 ? -in[base + c + 32] : in[base + c - 32];
                    expected = static_cast<float>(in[base + c] * std::cos(angle) + partner * std::sin(angle));
                }
                EXPECT_NEAR(out[base + c], expected, 1e-4) << head << "," << t << "," << c;
            }
        }
    }
}

// A decode step's one token takes a path of its own: it gives the bits of the same token rotated as the last of
// a sequence, for text and image positions, partial rotary widths and every floating type.
TEST(Qwen4ExpMRoPE, OneTokenGivesTheBitsOfTheSameTokenInASequence) {
    const auto rope = standardRope();
    struct Case {
        const char* name;
        Dtype type;
        std::int64_t width;
        std::vector<std::int32_t> axes; // the token's temporal, height and width positions
    };
    // The widths leave 0, 64 and 32 channels beyond the rotary part, and only the image case has
    // axes that differ.
    for (const Case& c : {Case{"float32 text", Dtype::float32, 64, {9, 9, 9}},
                          Case{"bfloat16 partial", Dtype::bfloat16, 128, {1000, 1000, 1000}},
                          Case{"float16 image", Dtype::float16, 96, {40, 7, 12}}}) {
        SCOPED_TRACE(c.name);
        const Array sequence =
            tensor::astype(tensor::random::normal({1, 3, 2, c.width}, 0, 1, Dtype::float32, tensor::random::key(11)),
                           c.type);
        const Array token = tensor::contiguous(tensor::sliceAxis(sequence, 2, 1, 2));
        // Puts a 0 for the first token before the tested token's position on each axis: 40, 7, 12
        // becomes the rows (0, 40), (0, 7), (0, 12).
        const std::vector<std::int32_t> both{0, c.axes[0], 0, c.axes[1], 0, c.axes[2]};
        const Array expected = tensor::sliceAxis(rope.apply(sequence, Array(both, {3, 1, 2})), 2, 1, 2);
        const Array alone = rope.apply(token, Array(c.axes, {3, 1, 1}));
        ASSERT_EQ(alone.dtype(), c.type);
        ASSERT_EQ(alone.shape(), token.shape());
        // Widening to float32 loses nothing from either 16-bit type, so the comparison stays
        // exact.
        EXPECT_EQ(tensor::astype(alone, Dtype::float32).toVector<float>(),
                  tensor::astype(expected, Dtype::float32).toVector<float>());
        // Two-dimensional ids hold one position for all axes, so this form can only stand in for
        // the text cases.
        if (c.axes[0] == c.axes[1] && c.axes[1] == c.axes[2]) {
            EXPECT_EQ(tensor::astype(rope.apply(token, Array(std::vector<std::int32_t>{c.axes[0]}, {1, 1})),
                                     Dtype::float32).toVector<float>(),
                      tensor::astype(alone, Dtype::float32).toVector<float>());
        }
    }
}

TEST(Qwen4ExpMRoPE, TextPositionsRepeatOnEveryAxis) {
    const Array ids = Qwen4ExpMRoPE::textPositionIDs(3, 10);
    EXPECT_EQ(ids.shape(), (tensor::Shape{3, 1, 3}));
    EXPECT_EQ(ids.dtype(), Dtype::int32);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(row(ids, axis), (std::vector<std::int32_t>{10, 11, 12}));
    }
}

// Small distinct ids are enough, because the image and start ids are handed to the function as
// arguments.
constexpr std::int32_t text = 1, start = 2, image = 3, end = 4;

TEST(Qwen4ExpMRoPE, ImagePromptPositionsFollowTheGrid) {
    // A 4 × 4 grid merged by 2 gives 2 × 2 image tokens at position 2. They take up two positions,
    // so the end token continues at 4.
    const Array ids = Qwen4ExpMRoPE::multimodalPositionIDs({text, start, image, image, image, image, end, text}, image,
                                                           start, {{1, 4, 4}}, 2, 0);
    EXPECT_EQ(row(ids, 0), (std::vector<std::int32_t>{0, 1, 2, 2, 2, 2, 4, 5}));
    EXPECT_EQ(row(ids, 1), (std::vector<std::int32_t>{0, 1, 2, 2, 3, 3, 4, 5}));
    EXPECT_EQ(row(ids, 2), (std::vector<std::int32_t>{0, 1, 2, 3, 2, 3, 4, 5}));
}

TEST(Qwen4ExpMRoPE, MismatchedMarkersAreRefusedWithTheirTexts) {
    const std::vector<std::int32_t> tokens{text, start, image, image, image, image, end, text};
    try {
        // A 4 × 6 grid merged by 2 asks for 2 × 3 = 6 markers, while the prompt holds 4.
        Qwen4ExpMRoPE::multimodalPositionIDs(tokens, image, start, {{1, 4, 6}}, 2, 0);
        FAIL();
    } catch (const Qwen4ExpMRoPEPositionError& error) {
        // The factory takes the expected count first, but the text names the found count first.
        EXPECT_EQ(error, Qwen4ExpMRoPEPositionError::imageMarkerCountMismatch(6, 4));
        EXPECT_STREQ(error.what(), "Position MRoPE multimodale : 4 marqueurs, 6 attendus.");
    }
    try {
        // The four markers fit the grid here, so the absent start token is the only mismatch.
        Qwen4ExpMRoPE::multimodalPositionIDs({text, image, image, image, image}, image, start, {{1, 4, 4}}, 2, 0);
        FAIL();
    } catch (const Qwen4ExpMRoPEPositionError& error) {
        EXPECT_STREQ(error.what(), "Position MRoPE multimodale : vision_start_token_id absent.");
    }
    EXPECT_STREQ(Qwen4ExpMRoPEPositionError::missingImageMarker(1).what(),
                 "Position MRoPE multimodale : marqueurs image absents pour l'image 1.");
}

}  // namespace qwen4_exp_mrope_tests
}  // namespace ploven
