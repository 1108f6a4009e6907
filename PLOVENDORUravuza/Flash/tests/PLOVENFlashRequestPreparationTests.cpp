#include "PLOVENDORUravuza/Flash/PLOVENQwen4Prompt.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashPreparationSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace ploven::flashRequestPreparationTests {

using flashPreparation::contextLimit;
using flashPreparation::MediaFolder;
using flashPreparation::pngPicture;
using flashPreparation::Preparation;
using flashPreparation::rendered;

constexpr int imageMarker = 248056;

// A configuration for the community checkpoint, which names no model.
RuntimeZuvozEvorRequest communityConfiguration(const std::string& json) {
    RuntimeZuvozEvorRequest configuration(json, true);
    configuration.qwen4.reset();
    return configuration;
}

Json message(const std::string& role, const Json& content) { return Json{{"role", role}, {"content", content}}; }

// The prompt a vision prompt was expanded from: each span's marker tokens back to one.
std::vector<int> collapsed(const PLOVENFlashExecutor::Prepared& prepared) {
    std::vector<int> tokens;
    std::size_t next = 0;
    for (const ZuvozEvorVisionSpan44& span : prepared.mediaPrompt->spans) {
        const auto lower = static_cast<std::size_t>(span.tokenRange.lowerBound);
        tokens.insert(tokens.end(), prepared.tokens.begin() + static_cast<std::ptrdiff_t>(next),
                      prepared.tokens.begin() + static_cast<std::ptrdiff_t>(lower) + 1);
        next = static_cast<std::size_t>(span.tokenRange.upperBound);
    }
    tokens.insert(tokens.end(), prepared.tokens.begin() + static_cast<std::ptrdiff_t>(next), prepared.tokens.end());
    return tokens;
}

std::int64_t visualTokens(const PLOVENFlashExecutor::Prepared& prepared) {
    return std::accumulate(prepared.mediaInputs.begin(), prepared.mediaInputs.end(), std::int64_t{0},
                           [](std::int64_t sum, const ZuvozEvorVisionInput44& input) { return sum + input.visualTokenCount(); });
}

TEST(FlashRequestPreparation, TurnWithoutMediaIsTheHistoryWithInstructionsAndThePrompt) {
    const std::string history =
        R"({"messages":[{"role":"system","content":"be brief"},{"role":"user","content":"hi"},{"role":"assistant","content":"hello"}]})";
    struct Case {
        const char* name;
        std::optional<std::string> configuration;
        std::optional<std::string> instructions;
        std::vector<Json> expected;
    };
    const Case cases[] = {
        {"bare", std::nullopt, std::nullopt, {message("user", "what now?")}},
        {"instructions alone", std::nullopt, "be kind", {message("system", "be kind"), message("user", "what now?")}},
        {"history",
         history,
         std::nullopt,
         {message("system", "be brief"), message("user", "hi"), message("assistant", "hello"), message("user", "what now?")}},
        {"instructions extend the system message",
         history,
         "be kind",
         {message("system", "be brief\n\nbe kind"), message("user", "hi"), message("assistant", "hello"),
          message("user", "what now?")}},
    };
    for (const Case& c : cases) {
        Preparation preparation;
        if (c.configuration) preparation.configuration = communityConfiguration(*c.configuration);
        preparation.instructions = c.instructions;
        const PLOVENFlashExecutor::Prepared prepared = preparation.run("what now?");
        EXPECT_EQ(prepared.tokens, rendered(c.expected, prepared.request)) << c.name;
        EXPECT_TRUE(prepared.mediaInputs.empty()) << c.name;
        EXPECT_FALSE(prepared.mediaPrompt) << c.name;
        EXPECT_TRUE(preparation.reports.empty()) << c.name << ": nothing to report without media";
    }
}

TEST(FlashRequestPreparation, StandardCheckpointRendersItsOwnPrompt) {
    Preparation preparation;
    preparation.standardQwen4 = true;
    preparation.configuration = RuntimeZuvozEvorRequest(R"({"temperature":0.5})", true);
    MediaFolder folder;
    const PLOVENFlashExecutor::Prepared prepared =
        preparation.run("look", {folder.add(PLOVENMediaKind::image, "a.png", pngPicture(64, 64))});
    EXPECT_EQ(prepared.request.temperature, 0.5F);
    ASSERT_TRUE(prepared.mediaPrompt);
    const auto& tokenizer = flashPreparation::runtime().tokenizer();
    const std::vector<Json> messages{message("user", Json::array({Json{{"type", "image"}}, Json{{"type", "text"}, {"text", "look"}}}))};
    EXPECT_EQ(collapsed(prepared), PLOVENQwen4Prompt::encode(messages, prepared.request, [&](std::string_view text) {
                  return tokenizer.encode(text, false, false);
              }));
}

TEST(FlashRequestPreparation, RenderedPromptMustLeaveRoomInTheContext) {
    Preparation preparation;
    const std::int64_t empty = static_cast<std::int64_t>(preparation.run("").tokens.size());
    const std::string fitting(static_cast<std::size_t>(contextLimit - 1 - empty), 'x');
    EXPECT_EQ(static_cast<std::int64_t>(preparation.run(fitting).tokens.size()), contextLimit - 1);
    EXPECT_EQ(preparation.refusal(fitting + "x"), "context_exceeded");
}

TEST(FlashRequestPreparation, RefusalsNameTheirReason) {
    MediaFolder folder;
    const PLOVENFlashMedia picture = folder.add(PLOVENMediaKind::image, "a.png", pngPicture(32, 32));
    const PLOVENFlashMedia video = folder.add(PLOVENMediaKind::video, "v.mp4", {1, 2, 3});
    const PLOVENFlashMedia audio = folder.add(PLOVENMediaKind::audio, "a.wav", {1, 2, 3});
    // A configuration whose decoding would fail on its own.
    RuntimeZuvozEvorRequest undecodable("{}", true);
    undecodable.configurationJSON = R"({"temperature":9})";
    struct Case {
        const char* name;
        std::function<void(Preparation&)> setUp;
        std::vector<PLOVENFlashMedia> media;
        std::string expected;
    };
    const Case cases[] = {
        {"standard model, video, before decoding",
         [&](Preparation& p) {
             p.standardQwen4 = true;
             p.configuration = undecodable;
         },
         {picture, video},
         "unsupported_media"},
        {"standard model, audio", [](Preparation& p) { p.standardQwen4 = true; }, {audio}, "unsupported_media"},
        {"community model, audio", {}, {picture, audio}, "audio_unsupported"},
        {"configuration of the other model", [&](Preparation& p) { p.configuration = undecodable; }, {}, "configuration_model_mismatch"},
        {"configuration out of range",
         [&](Preparation& p) {
             p.standardQwen4 = true;
             p.configuration = undecodable;
         },
         {},
         "RuntimeContractError"},
        {"token beyond the vocabulary", [](Preparation& p) { p.instructions = "<beyond>"; }, {}, "invalid_prompt_tokens"},
        {"cancelled before anything is decoded or read",
         [&](Preparation& p) {
             p.cancellation.cancel();
             p.configuration = undecodable;
         },
         {audio},
         "cancelled"},
        {"hot host", [](Preparation& p) { p.host.thermal = true; }, {}, "thermal_pressure"},
        {"scarce host memory",
         [](Preparation& p) { p.host.samples = {flashhost::scarce()}; },
         {},
         "host_memory_unavailable"},
        {"worker over its limit", [](Preparation& p) { p.host.footprint = 65 * flashhost::GiB; }, {}, "worker_allocation_limit"},
        {"picture larger than the budget takes",
         [](Preparation&) {},
         {[&] {
             PLOVENFlashMedia huge = picture;
             huge.reference.byteCount = 536870913;
             return huge;
         }()},
         "media_preparation_budget_exceeded_shorten_attachments"},
        {"picture that is no picture", {}, {folder.add(PLOVENMediaKind::image, "b.png", {1, 2, 3})}, "invalidImage"},
    };
    for (const Case& c : cases) {
        Preparation preparation;
        if (c.setUp) c.setUp(preparation);
        EXPECT_EQ(preparation.refusal("x", c.media), c.expected) << c.name;
    }
}

TEST(FlashRequestPreparation, TaskCancellationStopsIt) {
    Preparation preparation;
    std::stop_source stop;
    stop.request_stop();
    preparation.environment.cancellation = stop.get_token();
    EXPECT_EQ(preparation.refusal("x"), "cancelled");
}

TEST(FlashRequestPreparation, ProgressCountsMediaAndEndsAfterTheLastCheck) {
    MediaFolder folder;
    const std::vector<PLOVENFlashMedia> media{folder.add(PLOVENMediaKind::image, "a.png", pngPicture(32, 32)),
                                              folder.add(PLOVENMediaKind::image, "b.png", pngPicture(48, 32))};
    Preparation preparation;
    preparation.onReport = [&](const RuntimeRequestProgress&) { preparation.host.clock += 1.5; };
    preparation.run("x", media);
    const auto report = [](std::int64_t done, double elapsed) {
        return RuntimeRequestProgress{.stage = RuntimeRequestProgressStage::preparingDocument,
                                      .completedUnits = done,
                                      .totalUnits = 2,
                                      .elapsedSeconds = elapsed};
    };
    EXPECT_EQ(preparation.reports, (std::vector{report(0, 0), report(1, 1.5), report(2, 3)}));

    // A report that throws ends the preparation with its error.
    Preparation refusing;
    refusing.onReport = [&](const RuntimeRequestProgress& progress) {
        if (progress.completedUnits == 1) throw std::runtime_error("listener gone");
    };
    EXPECT_THROW(refusing.run("x", media), std::runtime_error);
    EXPECT_EQ(refusing.reports.size(), 2U);
}

TEST(FlashRequestPreparation, PicturesExpandIntoTheirVisualTokens) {
    MediaFolder folder;
    const std::vector<PLOVENFlashMedia> media{folder.add(PLOVENMediaKind::image, "a.png", pngPicture(64, 48)),
                                              folder.add(PLOVENMediaKind::image, "b.png", pngPicture(40, 40))};
    Preparation preparation;
    const PLOVENFlashExecutor::Prepared prepared = preparation.run("compare", media);
    ASSERT_EQ(prepared.mediaInputs.size(), 2U);
    ASSERT_TRUE(prepared.mediaPrompt);
    EXPECT_EQ(prepared.tokens, prepared.mediaPrompt->tokenIDs);
    EXPECT_EQ(prepared.mediaPrompt->visualTokenCount, visualTokens(prepared));
    EXPECT_EQ(std::count(prepared.tokens.begin(), prepared.tokens.end(), imageMarker), visualTokens(prepared));
    // The pictures come before the prompt, in attachment order.
    const std::vector<Json> messages{message(
        "user", Json::array({Json{{"type", "image"}}, Json{{"type", "image"}}, Json{{"type", "text"}, {"text", "compare"}}}))};
    EXPECT_EQ(collapsed(prepared), rendered(messages, prepared.request));
}

TEST(FlashRequestPreparation, VisualTokensAreSharedAmongTheRemainingEntries) {
    MediaFolder folder;
    const PLOVENFlashMedia tiny = folder.add(PLOVENMediaKind::image, "tiny.png", pngPicture(32, 32));
    const PLOVENFlashMedia large = folder.add(PLOVENMediaKind::image, "large.png", pngPicture(256, 256));
    Preparation preparation;
    // The rendered length of a prompt of n characters with `media`: the final length, visual tokens replaced by
    // one marker each.
    const auto renderedLength = [&](const std::vector<PLOVENFlashMedia>& media) {
        const PLOVENFlashExecutor::Prepared p = preparation.run("", media);
        return static_cast<std::int64_t>(p.tokens.size()) - visualTokens(p) + static_cast<std::int64_t>(media.size());
    };
    const auto tokensOf = [](const PLOVENFlashExecutor::Prepared& p) {
        std::vector<std::int64_t> used;
        for (const auto& input : p.mediaInputs) used.push_back(input.visualTokenCount());
        return used;
    };

    // A prompt that fills the context but one position: the single picture gets one token, 1024 pixels.
    const std::int64_t one = renderedLength({large});
    const PLOVENFlashExecutor::Prepared squeezed =
        preparation.run(std::string(static_cast<std::size_t>(contextLimit - 1 - one), 'x'), {large});
    EXPECT_EQ(tokensOf(squeezed), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(static_cast<std::int64_t>(squeezed.tokens.size()), contextLimit - 1);

    // 100 visual tokens for three pictures: the first may take 33 and uses 1, so the second's share is 49,
    // not 33, and the third's 50.
    const std::vector<PLOVENFlashMedia> three{tiny, large, large};
    const std::int64_t n = renderedLength(three);
    const std::int64_t padding = contextLimit - n + 3 - 1 - 100;
    const PLOVENFlashExecutor::Prepared shared = preparation.run(std::string(static_cast<std::size_t>(padding), 'x'), three);
    EXPECT_EQ(tokensOf(shared), (std::vector<std::int64_t>{1, 49, 49}));
}

}  // namespace ploven::flashRequestPreparationTests
