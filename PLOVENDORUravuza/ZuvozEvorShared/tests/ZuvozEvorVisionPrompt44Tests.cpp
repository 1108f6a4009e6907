/*
 * Checks how placeholders in a prompt are expanded, which prompts are refused and with which code,
 * and how feature rows are written into a chunk of embeddings. The helpers fix the four special
 * token ids and give defaults for the limit and the merge size, so a test states only what it
 * varies. The 28 × 28 image used in several tests becomes 14 × 14 = 196 tokens, 198 with its start
 * and end tokens, and most limits and offsets are chosen around those numbers.
 */
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionError44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionPrompt44.hpp"

#include "Libraries/Tensor/ops/Layout.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ploven {
namespace {

// The values only have to differ from one another and from the small text ids in the tests, since
// they are passed in as arguments.
constexpr int start = 248053;
constexpr int end = 248054;
constexpr int image = 248056;
constexpr int video = 248057;

ZuvozEvorVisionPrompt44 prepare(const std::vector<int>& tokens, const std::vector<ZuvozEvorVisionSegment44>& segments,
                                std::int64_t contextLimit = 1000, std::int64_t mergeSize = 2) {
    // The token ids are four plain ints in a row, so a swapped order here would still compile.
    return ZuvozEvorVisionPrompt44::prepare(tokens, segments, contextLimit, image, video, start, end, mergeSize);
}

ZuvozEvorVisionSegment44 segment(std::int64_t temporal, std::int64_t height, std::int64_t width, int marker = image) {
    return {{temporal, height, width}, marker};
}

// The flat ids hold the three axes one after another, each as long as the expanded prompt, not the
// original one.
std::vector<std::int32_t> row(const ZuvozEvorVisionPrompt44& prompt, int axis) {
    const auto all = prompt.positionIDs.toVector<std::int32_t>();
    const auto n = static_cast<std::ptrdiff_t>(prompt.tokenIDs.size());
    return {all.begin() + axis * n, all.begin() + (axis + 1) * n};
}

TEST(ZuvozEvorVisionPrompt44, ExpandsOneImageIntoItsGridWithPositionsAndSpan) {
    const auto prompt = prepare({start, image, end}, {segment(1, 28, 28)});

    ASSERT_EQ(prompt.tokenIDs.size(), 198u);
    EXPECT_EQ(prompt.tokenIDs.front(), start);
    EXPECT_EQ(prompt.tokenIDs.back(), end);
    EXPECT_EQ(std::count(prompt.tokenIDs.begin(), prompt.tokenIDs.end(), image), 196);
    EXPECT_EQ(prompt.positionIDs.shape(), (tensor::Shape{3, 1, 198}));
    EXPECT_EQ(prompt.positionIDs.dtype(), tensor::Dtype::int32);
    ASSERT_EQ(prompt.spans.size(), 1u);
    // Token 0 is the start token, so the run covers 1 to 196 and its open end, 197, is the end
    // token's index.
    EXPECT_EQ(prompt.spans[0].tokenRange, (ZuvozEvorVisionSpan44::Range{1, 197}));
    EXPECT_EQ(prompt.spans[0].featureRange, (ZuvozEvorVisionSpan44::Range{0, 196}));
    // The start token takes position 0, the image 1 to 14 and the end token 15. The 196 image
    // tokens thus use up only 14 positions.
    EXPECT_EQ(prompt.nextPosition, 16);
    EXPECT_EQ(prompt.visualTokenCount, 196);

    const auto temporal = row(prompt, 0);
    const auto height = row(prompt, 1);
    const auto width = row(prompt, 2);
    // The first and last entries belong to the start and end tokens, which, like text, have the
    // same position on each axis.
    for (const auto* axis : {&temporal, &height, &width}) {
        EXPECT_EQ(axis->front(), 0);
        EXPECT_EQ(axis->back(), 15);
    }
    for (int i = 0; i < 196; ++i) {
        EXPECT_EQ(temporal[1 + i], 1) << i;
        // Tokens run row by row through the 14 × 14 grid: i = 15 is row 1, column 1, so both
        // height and width are 2.
        EXPECT_EQ(height[1 + i], 1 + i / 14) << i;
        EXPECT_EQ(width[1 + i], 1 + i % 14) << i;
    }
}

TEST(ZuvozEvorVisionPrompt44, TextOnlyPromptCountsPositionsOnEveryAxis) {
    // Without a placeholder no segment may be given, and an empty list is accepted.
    const auto prompt = prepare({5, 6, 7, 8}, {});
    EXPECT_EQ(prompt.tokenIDs, (std::vector<int>{5, 6, 7, 8}));
    EXPECT_TRUE(prompt.spans.empty());
    EXPECT_EQ(prompt.nextPosition, 4);
    EXPECT_EQ(prompt.visualTokenCount, 0);
    for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(row(prompt, axis), (std::vector<std::int32_t>{0, 1, 2, 3}));
}

TEST(ZuvozEvorVisionPrompt44, SegmentsFollowEachOtherInFeaturesAndPositions) {
    // An image of 2 × 3 merged tokens, then a video group of 1 × 1, with text between them.
    const auto prompt = prepare({9, start, image, end, 9, start, video, end}, {segment(1, 4, 6), segment(1, 2, 2, video)});

    ASSERT_EQ(prompt.spans.size(), 2u);
    EXPECT_EQ(prompt.spans[0].tokenRange, (ZuvozEvorVisionSpan44::Range{2, 8}));
    EXPECT_EQ(prompt.spans[0].featureRange, (ZuvozEvorVisionSpan44::Range{0, 6}));
    // After the image's tokens 2 to 7 come the end token at 8, the text at 9 and the start token
    // at 10, which puts the video token at 11.
    EXPECT_EQ(prompt.spans[1].tokenRange, (ZuvozEvorVisionSpan44::Range{11, 12}));
    // Feature rows continue where the image's stopped, so the encoder output must be concatenated
    // in prompt order.
    EXPECT_EQ(prompt.spans[1].featureRange, (ZuvozEvorVisionSpan44::Range{6, 7}));
    EXPECT_EQ(prompt.visualTokenCount, 7);
    // The image's tokens sit at position 2 on its 2 × 3 grid and move the text on by max(2, 3).
    EXPECT_EQ(row(prompt, 0), (std::vector<std::int32_t>{0, 1, 2, 2, 2, 2, 2, 2, 5, 6, 7, 8, 9}));
    EXPECT_EQ(row(prompt, 1), (std::vector<std::int32_t>{0, 1, 2, 2, 2, 3, 3, 3, 5, 6, 7, 8, 9}));
    EXPECT_EQ(row(prompt, 2), (std::vector<std::int32_t>{0, 1, 2, 3, 4, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Thirteen tokens use ten positions: the six image tokens take up three, and the single video
    // token takes one, like text.
    EXPECT_EQ(prompt.nextPosition, 10);
}

TEST(ZuvozEvorVisionPrompt44, RefusesPromptsThatDoNotMatchTheirSegmentsOrLimit) {
    using Code = ZuvozEvorVisionError44::Code;
    struct Case {
        std::string name;
        std::vector<int> tokens;
        std::vector<ZuvozEvorVisionSegment44> segments;
        std::int64_t contextLimit;
        std::int64_t mergeSize;
        std::optional<Code> expected;  // none: prepared
    };
    const auto one = std::vector{segment(1, 28, 28)};
    // Limits 196 and 197 fail at different checks. At 196 the start token leaves room for 195, so
    // the run itself does not fit; at 197 the run fits and the end token does not. A merge size of
    // 0 must be refused before any division by it.
    const std::vector<Case> cases{
        {"placeholder first", {image, end}, one, 1000, 2, Code::markerMismatch},
        {"placeholder last", {start, image}, one, 1000, 2, Code::markerMismatch},
        {"no start before", {7, image, end}, one, 1000, 2, Code::markerMismatch},
        {"no end after", {start, image, 7}, one, 1000, 2, Code::markerMismatch},
        {"two placeholders, one segment", {start, image, end, start, image, end}, one, 1000, 2, Code::markerMismatch},
        {"one placeholder, two segments", {start, image, end}, {segment(1, 28, 28), segment(1, 2, 2)}, 1000, 2,
         Code::markerMismatch},
        {"segment of the other marker", {start, image, end}, {segment(1, 28, 28, video)}, 1000, 2, Code::markerMismatch},
        {"two temporal patches", {start, image, end}, {segment(2, 28, 28)}, 1000, 2, Code::markerMismatch},
        {"height not divisible", {start, image, end}, {segment(1, 27, 28)}, 1000, 2, Code::markerMismatch},
        {"width not divisible", {start, image, end}, {segment(1, 28, 27)}, 1000, 2, Code::markerMismatch},
        {"empty prompt", {}, {}, 1000, 2, Code::markerMismatch},
        {"closing token past the limit", {start, image, end}, one, 197, 2, Code::contextExceeded},
        {"expansion reaching the limit", {start, image, end}, one, 198, 2, std::nullopt},
        {"expansion past the limit", {start, image, end}, one, 196, 2, Code::contextExceeded},
        {"prompt longer than the limit", {1, 2, 3}, {}, 2, 2, Code::contextExceeded},
        {"text reaching the limit", {1, 2, 3}, {}, 3, 2, std::nullopt},
        {"limit below 1", {1}, {}, 0, 2, Code::contextExceeded},
        {"merge size below 1", {1}, {}, 10, 0, Code::contextExceeded},
    };
    for (const Case& c : cases) {
        try {
            const auto prompt = prepare(c.tokens, c.segments, c.contextLimit, c.mergeSize);
            // Reaching this line means the prompt was prepared, which is right only for the cases
            // without an expected code.
            EXPECT_FALSE(c.expected) << c.name << ": prepared " << prompt.tokenIDs.size() << " tokens";
            EXPECT_LE(static_cast<std::int64_t>(prompt.tokenIDs.size()), c.contextLimit) << c.name;
        } catch (const ZuvozEvorVisionError44& error) {
            // Must be an ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(c.expected) << c.name << ": " << error.what();
            EXPECT_EQ(error.code(), *c.expected) << c.name << ": " << error.what();
        }
    }
}

TEST(ZuvozEvorVisionPrompt44, InjectingWritesTheSpansFeatureRowsIntoAChunk) {
    const auto prompt = prepare({start, image, end}, {segment(1, 28, 28)});
    std::vector<float> rows(196 * 2);
    // Integer division gives both columns of feature row r the value r, so an injected value tells
    // which row it came from.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = float(i / 2);
    const tensor::Array features(rows, {196, 2});
    // A chunk of 98 tokens from prompt position 100 on: feature rows 99 … 196 − 1, then the end token.
    const tensor::Array chunk = tensor::Array(std::vector<float>(98 * 2, -1.0f), {1, 98, 2});
    // The chunk starts inside the image, so the span has to be clipped at its front. It also runs
    // one token past the image.
    const auto injected = tensor::astype(prompt.injecting(features, chunk, 100), tensor::Dtype::float32)
                              .toVector<float>();
    // Chunk token t is prompt token 100 + t, and the run starts at 1, so it receives row 99 + t; t
    // = 96 gets the last row, 195.
    for (int t = 0; t < 97; ++t) EXPECT_EQ(injected[std::size_t(2 * t)], float(99 + t)) << t;
    EXPECT_EQ(injected[2 * 97], -1.0f) << "the end token keeps its embedding";
    // The chunk's dtype is kept.
    EXPECT_EQ(prompt.injecting(features, tensor::astype(chunk, tensor::Dtype::bfloat16), 100).dtype(),
              tensor::Dtype::bfloat16);

    // True only for a throw with invalidPixelShape; a normal return or another code of the same
    // error type gives false.
    const auto refused = [&](const tensor::Array& f, const tensor::Array& e, std::int64_t offset) {
        try {
            prompt.injecting(f, e, offset);
        } catch (const ZuvozEvorVisionError44& error) {
            return error.code() == ZuvozEvorVisionError44::Code::invalidPixelShape;
        }
        return false;
    };
    // One feature row fewer than the prompt's 196 visual tokens.
    EXPECT_TRUE(refused(tensor::Array(std::vector<float>(195 * 2), {195, 2}), chunk, 100));
    // 99 tokens from position 100 would end at 199, one past the prompt's 198.
    EXPECT_TRUE(refused(features, tensor::Array(std::vector<float>(99 * 2), {1, 99, 2}), 100));
    EXPECT_TRUE(refused(features, chunk, -1));
    // Embeddings of width 3 against features of width 2.
    EXPECT_TRUE(refused(features, tensor::Array(std::vector<float>(98 * 3), {1, 98, 3}), 100));
}

}  // namespace
}  // namespace ploven
