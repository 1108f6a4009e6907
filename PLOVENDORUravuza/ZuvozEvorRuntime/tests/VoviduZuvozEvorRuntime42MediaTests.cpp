/*
 * Follows a picture and a short video from encoded bytes through the image processor and the
 * prompt expansion into a runtime request. Media is bound after a request begins and before its
 * first step. The steps then replace the placeholder embeddings with the features, which are
 * dropped after the last span, while the position rows stay until the prompt ends. The tests
 * compare whole and chunked runs, count the bytes held between steps and try bindings and steps
 * that do not fit.
 */
#include "PLOVENDORUravuza/ZuvozEvorRuntime/VoviduZuvozEvorRuntime42.hpp"

#include "Platform/Media/ImageCodec.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/Qwen4ExpImageProcessor44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorShared/ZuvozEvorVisionError44.hpp"
#include "PLOVENDORUravuza/ZuvozEvorRuntime/tests/ZuvozEvorRuntimeTestSupport.hpp"

#include <gtest/gtest.h>

namespace ploven::voviduZuvozEvorRuntime42MediaTests {

using zuvozEvorRuntimeTest::runtimeError;
using zuvozEvorRuntimeTest::sharedCheckpoint;
using Code = VoviduZuvozEvorRuntimeError42::Code;

// Marker ids inside the small vocabulary.
constexpr int start = 100, image = 101, video = 102, end = 103;

// The pattern runs over bytes, not pixels, so the three channels of a pixel differ. With the
// largest shade used, 150, the values end at 150 + 60 = 210 and do not wrap.
std::vector<std::uint8_t> png(int width, int height, std::uint8_t shade) {
    platform::RGBImage picture{.width = width, .height = height};
    // Three bytes per pixel, with the product formed in size_t rather than int.
    picture.pixels.resize(std::size_t(width) * std::size_t(height) * 3);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = std::uint8_t(shade + i % 61);
    return platform::encodePNG(picture);
}

// Inputs and prompt belong together: the grids are handed over in the order in which their markers
// stand in the prompt, picture first, and the features are later taken in that order.
struct MediaRequest {
    std::vector<ZuvozEvorVisionInput44> inputs;
    ZuvozEvorVisionPrompt44 prompt;

    MediaRequest() {
        // The picture's 64 × 64 = 4096 pixels lie between the two bounds, and it keeps its size: 4
        // × 4 patches of 16 pixels, merged 2 × 2 into 4 tokens.
        const ZuvozEvorImageConfiguration44 configuration{.minimumPixels = 1024, .maximumPixels = 65536};
        // A 64 × 64 picture (4 × 4 patches, 4 visual tokens) and a two-frame 96 × 32 video (2 × 6, 3 tokens).
        inputs.push_back(Qwen4ExpImageProcessor44::load(png(64, 64, 20), configuration, {}, {}, {}));
        // The two frames share one time step, so the video gives 2 × 6 / 4 = 3 tokens and not 6.
        // Their different shades keep the frames from being equal.
        inputs.push_back(Qwen4ExpImageProcessor44::load(
            std::vector<Qwen4ExpImageProcessor44::EncodedImage>{png(96, 32, 90), png(96, 32, 150)},
            ZuvozEvorImageConfiguration44::video, 96 * 32, {}, {}));
        // Each single marker grows to its grid's token count: the 9 ids become 14, with 3 added
        // for the picture and 2 for the video. This needs the inputs' grids, so it comes after
        // both loads.
        prompt = ZuvozEvorVisionPrompt44::prepare({5, start, image, end, 7, start, video, end, 9},
                                                  {{inputs[0].grid, image}, {inputs[1].grid, video}}, 319, image,
                                                  video, start, end, 2);
    }
};

TEST(VoviduZuvozEvorRuntime42Media, APictureAndAVideoGiveThePromptsPositionsAndSpans) {
    const MediaRequest media;
    EXPECT_EQ(media.inputs[1].grid.height, 2);
    EXPECT_EQ(media.inputs[1].grid.width, 6);
    const auto& p = media.prompt;
    EXPECT_EQ(p.tokenIDs, (std::vector<int>{5, start, image, image, image, image, end, 7, start, video, video, video,
                                            end, 9}));
    // The rows are time, height and width. Text advances all three together. The picture starts at
    // 2 and spreads over 2 × 2 in height and width, so text resumes at 4, one past its largest
    // position. The video starts at 7 and spreads over one row of three columns, so text resumes
    // at 10.
    EXPECT_EQ(p.positionIDs.toVector<std::int32_t>(),
              (std::vector<std::int32_t>{0, 1, 2, 2, 2, 2, 4, 5, 6, 7, 7, 7, 10, 11,  //
                                         0, 1, 2, 2, 3, 3, 4, 5, 6, 7, 7, 7, 10, 11,  //
                                         0, 1, 2, 3, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    ASSERT_EQ(p.spans.size(), 2u);
    // Ranges are half-open: tokens 2 to 5 here. Feature ranges count through all inputs, so the
    // video's start at 4, after the picture's four.
    EXPECT_EQ(p.spans[0].tokenRange, (ZuvozEvorVisionSpan44::Range{2, 6}));
    EXPECT_EQ(p.spans[1].tokenRange, (ZuvozEvorVisionSpan44::Range{9, 12}));
    EXPECT_EQ(p.spans[1].featureRange, (ZuvozEvorVisionSpan44::Range{4, 7}));
    // Two less than the 14 tokens, because the picture's 4 tokens take up just 2 positions. Text
    // after the prompt has to continue from here, not from the token count.
    EXPECT_EQ(p.nextPosition, 12);
    EXPECT_EQ(p.visualTokenCount, 7);
}

TEST(VoviduZuvozEvorRuntime42Media, BoundFeaturesAreSplicedInChunksAndReleasedAtTheLastSpan) {
    const hybridModelTest::FloatActivations floatActivations;
    auto runtime = sharedCheckpoint().residentRuntime();
    const MediaRequest media;
    const auto& tokens = media.prompt.tokenIDs;
    const UUID whole = UUID::random(), chunked = UUID::random(), textOnly = UUID::random();
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    for (const UUID& id : {whole, chunked}) {
        runtime->beginRequest(id);
        runtime->bindMedia44(id, media.prompt, media.inputs, {}, {},
                             [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
    }
    // The total counts inputs, not tokens. Each binding reports 0 at the start and then once per
    // input, which gives three calls for each of the two requests.
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {1, 2}, {2, 2}, {0, 2}, {1, 2}, {2, 2}}));
    // Three rows of 14 four-byte positions make 168 bytes. With 7 features of 64 four-byte values,
    // 1792 bytes, a bound request holds 1960.
    const std::int64_t positionBytes = 3 * 14 * 4;
    EXPECT_EQ(runtime->mediaBytes(whole), 7 * 64 * 4 + positionBytes);

    const tensor::Array expected = runtime->forward(tokens, whole, {});
    // The step reached the end of the prompt, so the positions are gone as well as the features.
    EXPECT_EQ(runtime->mediaBytes(whole), 0);
    // A chunk boundary inside the first span.
    runtime->prefill({tokens.begin(), tokens.begin() + 4}, chunked, {});
    // Four tokens end inside the picture's span of 2 to 6. Two of its features are still to be
    // used, so nothing may be released yet.
    EXPECT_EQ(runtime->mediaBytes(chunked), 7 * 64 * 4 + positionBytes);
    // Tokens 4 to 11 finish the picture and contain the whole video span of 9 to 12. The positions
    // must outlive the features, as tokens 12 and 13 still need theirs.
    runtime->prefill({tokens.begin() + 4, tokens.begin() + 12}, chunked, {});
    EXPECT_EQ(runtime->mediaBytes(chunked), positionBytes) << "features released after the last span";
    const tensor::Array actual = runtime->forward({tokens.begin() + 12, tokens.end()}, chunked, {});
    hybridModelTest::expectClose(hybridModelTest::values(actual), hybridModelTest::values(expected), 2e-3f, "logits");
    EXPECT_EQ(runtime->mediaBytes(chunked), 0);

    // The same ids without media run as plain text. Were these logits equal to the others, the
    // match above would prove nothing, since both runs could have ignored the features.
    runtime->beginRequest(textOnly);
    const auto plain = hybridModelTest::values(runtime->forward(tokens, textOnly, {}));
    EXPECT_NE(plain, hybridModelTest::values(expected)) << "the features replace the placeholders' embeddings";

    // Later text runs at the shifted position, in step with the whole request.
    hybridModelTest::expectClose(hybridModelTest::values(runtime->forward({42}, chunked, {})),
                                 hybridModelTest::values(runtime->forward({42}, whole, {})), 2e-3f, "text after media");
}

// A step beyond the bound prompt is refused in two ways, depending on whether features are still
// held. Either way position and caches stay as they were and the prompt can be finished.
TEST(VoviduZuvozEvorRuntime42Media, AStepPastAPromptWhoseFeaturesWereReleasedIsRefusedUnchanged) {
    auto runtime = sharedCheckpoint().residentRuntime();
    const MediaRequest media;
    const UUID id = UUID::random();
    runtime->beginRequest(id);
    runtime->bindMedia44(id, media.prompt, media.inputs, {}, {});
    // Ten tokens end one token into the video's span of 9 to 12, so the features are still held.
    runtime->prefill({media.prompt.tokenIDs.begin(), media.prompt.tokenIDs.begin() + 10}, id, {});
    // While features are held, a step past the prompt is refused as features that do not fit.
    try {
        // Five more tokens would reach 15, one past the prompt's 14.
        runtime->prefill({3, 3, 3, 3, 3}, id, {});
        FAIL() << "ran past the prompt";
    } catch (const ZuvozEvorVisionError44& error) {
        EXPECT_EQ(error.code(), ZuvozEvorVisionError44::Code::invalidPixelShape);
    }
    EXPECT_EQ(runtime->position(id), 10);
    // Ends exactly at the last span's end, which releases the features and leaves the positions.
    runtime->prefill({media.prompt.tokenIDs.begin() + 10, media.prompt.tokenIDs.begin() + 12}, id, {});
    const std::int64_t bytes = runtime->cacheBytes(id);
    // 12 + 3 = 15 again passes the prompt's end. With no features left to compare, the error is
    // now the runtime's invalidTokens instead of the vision error.
    EXPECT_EQ(runtimeError([&] { runtime->prefill({1, 2, 3}, id, {}); }), Code::invalidTokens);
    EXPECT_EQ(runtime->position(id), 12);
    EXPECT_EQ(runtime->cacheBytes(id), bytes);
    // The two tokens that remain still fit. The position read next is 14 because it counts tokens,
    // not the shifted positions, which end at 11.
    runtime->prefill({end, 9}, id, {});
    EXPECT_EQ(runtime->position(id), 14);
}

TEST(VoviduZuvozEvorRuntime42Media, BindingIsOnlyForAFreshRequestAndAFailedOneKeepsNoMedia) {
    auto runtime = sharedCheckpoint().residentRuntime();
    const MediaRequest media;
    const UUID id = UUID::random();
    // The id has not begun yet. A request that has already taken a step gets the same code further
    // down.
    EXPECT_EQ(runtimeError([&] { runtime->bindMedia44(id, media.prompt, media.inputs, {}, {}); }), Code::notLoaded);
    runtime->beginRequest(id);
    const std::runtime_error refusal("host_memory_unavailable");
    // The allocation hook's own exception passes through unchanged. The request survives it
    // without media, as the plain text step that follows shows.
    EXPECT_THROW(runtime->bindMedia44(id, media.prompt, media.inputs, [&](std::uint64_t) { throw refusal; }, {}),
                 std::runtime_error);
    EXPECT_EQ(runtime->mediaBytes(id), 0);
    runtime->prefill({5}, id, {});
    EXPECT_EQ(runtimeError([&] { runtime->bindMedia44(id, media.prompt, media.inputs, {}, {}); }), Code::notLoaded);

    // Features that do not fit the prompt's spans are refused when the step would splice them.
    const UUID other = UUID::random();
    runtime->beginRequest(other);
    // Binding does not compare the inputs with the spans: the picture alone brings 4 features
    // where the prompt needs 7, and the mismatch comes to light in the step.
    runtime->bindMedia44(other, media.prompt, {media.inputs[0]}, {}, {});
    try {
        runtime->prefill(media.prompt.tokenIDs, other, {});
        FAIL() << "accepted features of the wrong count";
    } catch (const ZuvozEvorVisionError44& error) {
        EXPECT_EQ(error.code(), ZuvozEvorVisionError44::Code::invalidPixelShape);
    }
}

TEST(VoviduZuvozEvorRuntime42Media, TheCommunityCheckpointReadsItsVideoConfiguration) {
    // No layers are loaded for this: runtime() is enough to read either configuration.
    EXPECT_EQ(sharedCheckpoint().runtime()->videoConfiguration44(), sharedCheckpoint().runtime()->imageConfiguration44());
}

}  // namespace ploven::voviduZuvozEvorRuntime42MediaTests
