/*
 * Checks which generation options validate, how they travel through JSON, and how the media budget
 * turns bytes into pixels. Options are changed from their defaults, validated in both modes and
 * compared after a round trip. The budget is driven through a sequence of calls whose retained
 * bytes add up, with a callback that records or refuses the amounts it is asked about.
 */
#include "PLOVENCore/tests/PLOVENFlashTestSupport.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashGenerationOptions.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashMediaBudget.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace ploven::flashGenerationOptionsTests {

using flashtest::flashCode;
using Options = PLOVENFlashGenerationOptions;

TEST(FlashGenerationOptions, ValidationRules) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<void(Options&)> change;
        bool validStandard;
        bool validOther;
    };
    // Bounds are inclusive: min-p from 0 to 1, where negative zero counts as 0, and penalties from
    // -2 to 2. Repetition must be above 0 and finite, and up to four stops are allowed, none
    // empty. An effort needs thinking switched on. The two modes part on "high", valid with true,
    // and "medium", valid with false.
    const Case cases[] = {
        {"defaults", [](Options&) {}, true, true},
        {"min-p negative zero", [](Options& o) { o.minP = -0.0F; }, true, true},
        {"min-p 1", [](Options& o) { o.minP = 1; }, true, true},
        {"min-p negative", [](Options& o) { o.minP = -0.1F; }, false, false},
        {"min-p above 1", [](Options& o) { o.minP = 1.01F; }, false, false},
        {"min-p not a number", [](Options& o) { o.minP = std::nanf(""); }, false, false},
        {"frequency ±2", [](Options& o) { o.frequencyPenalty = -2; o.presencePenalty = 2; }, true, true},
        {"frequency past 2", [](Options& o) { o.frequencyPenalty = 2.01F; }, false, false},
        {"presence infinite", [](Options& o) { o.presencePenalty = -inf; }, false, false},
        {"repetition 0", [](Options& o) { o.repetitionPenalty = 0; }, false, false},
        {"repetition infinite", [](Options& o) { o.repetitionPenalty = inf; }, false, false},
        {"four stops", [](Options& o) { o.stop = {"a", "b", "c", "d"}; }, true, true},
        {"five stops", [](Options& o) { o.stop = {"a", "b", "c", "d", "e"}; }, false, false},
        {"empty stop", [](Options& o) { o.stop = {""}; }, false, false},
        {"effort without thinking", [](Options& o) { o.reasoningEffort = "low"; }, false, false},
        {"low", [](Options& o) { o.enableThinking = true; o.reasoningEffort = "low"; }, true, true},
        {"xhigh", [](Options& o) { o.enableThinking = true; o.reasoningEffort = "xhigh"; }, true, true},
        {"high", [](Options& o) { o.enableThinking = true; o.reasoningEffort = "high"; }, true, false},
        {"medium", [](Options& o) { o.enableThinking = true; o.reasoningEffort = "medium"; }, false, true},
        {"off", [](Options& o) { o.enableThinking = true; o.reasoningEffort = "off"; }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        c.change(options);
        const auto expected = [](bool valid) { return valid ? "" : "invalid_generation_options"; };
        EXPECT_EQ(flashCode([&] { options.validate(true); }), expected(c.validStandard));
        EXPECT_EQ(flashCode([&] { options.validate(false); }), expected(c.validOther));
    }
}

TEST(FlashGenerationOptions, JSONRoundTrip) {
    Options options;
    options.stop = {"x"};
    options.minP = 0.5F;
    options.responseFormat = PLOVENFlashStructuredOutput{.kind = "json_schema", .schema = PLOVENFlashJSON::parse("{}")};
    const Json json = options.toJSON();
    // Unset optional values are left out of the JSON instead of being written as null.
    EXPECT_FALSE(json.contains("reasoningEffort"));
    EXPECT_FALSE(json["responseFormat"].contains("name"));
    EXPECT_EQ(Options::fromJSON(json), options);
    Json missing = json;
    // Reading does not fill in a default here: the key has to be present even though this test
    // never set a tool choice.
    missing.erase("toolChoice");
    EXPECT_THROW(Options::fromJSON(missing), JSONDecodingError);

    // What the application sends, as it sends it.
    Options full = options;
    full.frequencyPenalty = -1.5F;
    // 0.1 has no exact float, so widening it to double shows as 0.10000000149011612 in the text
    // below; -1.5 and 1.25 are exact.
    full.presencePenalty = 0.1F;
    full.repetitionPenalty = 1.25F;
    full.enableThinking = true;
    full.reasoningEffort = "low";
    full.preserveThinking = false;
    full.responseFormat->name = "answer";
    full.responseFormat->strict = true;
    full.toolChoice = "auto";
    full.parallelToolCalls = false;
    // Comparing the text also fixes the order of the keys, which a comparison of parsed values
    // could miss.
    EXPECT_EQ(plainText(full.toJSON()),
              R"({"minP":0.5,"frequencyPenalty":-1.5,"presencePenalty":0.10000000149011612,)"
              R"("repetitionPenalty":1.25,"stop":["x"],"enableThinking":true,"reasoningEffort":"low",)"
              R"("preserveThinking":false,"responseFormat":{"kind":"json_schema","name":"answer","schema":{},)"
              R"("strict":true},"toolChoice":"auto","parallelToolCalls":false})");
    EXPECT_EQ(Options::fromJSON(full.toJSON()), full);
}

TEST(FlashMediaBudget, PixelBoundAndAdmission) {
    constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
    // Declared before the budget because the callback holds a reference to it.
    std::vector<std::uint64_t> checked;
    PLOVENFlashMediaBudget budget(GiB, [&](std::uint64_t bytes) { checked.push_back(bytes); });
    // A first argument of 1 costs 44 bytes a pixel: 1073741824 / 44 rounds down to 24403223. With
    // 2 the cost is 56 bytes.
    EXPECT_EQ(budget.maximumPixels(1, 0), 24403223);
    EXPECT_EQ(budget.maximumPixels(2, 0), std::int64_t(GiB / 56));
    const char* const overBudget = "media_preparation_budget_exceeded_shorten_attachments";
    EXPECT_EQ(flashCode([&] { budget.maximumPixels(0, 0); }), overBudget);
    // A huge count must end in the same refusal, not in a wrapped product that looks affordable.
    EXPECT_EQ(flashCode([&] { budget.maximumPixels(INT64_MAX, 0); }), overBudget);
    EXPECT_EQ(flashCode([&] { budget.maximumPixels(1, GiB + 1); }), overBudget);

    // A peak is put to the callback but is not added to the retained bytes.
    budget.mediaPeak(GiB);
    EXPECT_EQ(budget.retainedBytes(), 0U);
    // This leaves 45056 bytes, exactly 1024 pixels at 44 bytes. One byte more leaves room for
    // 1023, which is refused, so 1024 is the smallest result handed out.
    budget.retainMedia(GiB - 44 * 1024);
    EXPECT_EQ(budget.maximumPixels(1, 0), 1024);
    budget.retainMedia(1);
    EXPECT_EQ(flashCode([&] { budget.maximumPixels(1, 0); }), overBudget);
    // Filling the budget to its last byte is allowed; the next byte is not.
    budget.retainMedia(44 * 1024 - 1);
    EXPECT_EQ(budget.retainedBytes(), GiB);
    EXPECT_EQ(flashCode([&] { budget.retainMedia(1); }), overBudget);
    // The callback sees the amount of each request, not the running total. Neither the pixel
    // queries nor the retainMedia call that went over budget reached it, so the budget is checked
    // first.
    EXPECT_EQ(checked, (std::vector<std::uint64_t>{GiB, GiB - 44 * 1024, 1, 44 * 1024 - 1}));

    PLOVENFlashMediaBudget refusing(GiB, [](std::uint64_t) { flashError::fail("host_memory_unavailable"); });
    // When the callback throws, nothing may be counted as retained.
    EXPECT_EQ(flashCode([&] { refusing.retainMedia(10); }), "host_memory_unavailable");
    EXPECT_EQ(refusing.retainedBytes(), 0U);
}

}  // namespace ploven::flashGenerationOptionsTests
