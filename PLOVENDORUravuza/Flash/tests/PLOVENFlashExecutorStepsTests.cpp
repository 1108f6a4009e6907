/*
 * Checks the executor steps that work on text and numbers: reading tool calls from a JSON envelope
 * or from call markup, splitting reasoning from the answer, and bounding video samples and frame
 * times. The text steps run against requests decoded from JSON configuration. Refusals are
 * compared as code strings through outcome, where an empty string means that nothing was thrown.
 * The last test covers the equality of the prepared input key.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashPreparedInputKey.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashRequestSupport.hpp"

#include <gtest/gtest.h>


namespace ploven::flashExecutorStepsTests {

using flashrequest::allowAll;
using flashrequest::outcome;

// Two strict tools; "get" takes a required city.
PLOVENFlashRequest toolRequest(const std::string& extra = "") {
    // The literals leave the outer object open and the final brace closes it, so extra has to
    // start with a comma, as in ,"enableThinking":true. The schemas are JSON inside a JSON string,
    // hence the escaped quotes.
    const std::string configuration =
        R"({"tools":[{"name":"get","parametersJSON":"{\"type\":\"object\",\"properties\":{\"city\":{\"type\":\"string\"}},\"required\":[\"city\"],\"additionalProperties\":false}"},)"
        R"({"name":"ping","parametersJSON":"{\"type\":\"object\",\"properties\":{},\"additionalProperties\":false}"}])" +
        extra + "}";
    return flashrequest::decoded(configuration);
}

TEST(FlashToolEnvelope, AnswerOrCalls) {
    const auto request = toolRequest();
    EXPECT_EQ(PLOVENFlashExecutor::toolEnvelope(R"({"response":"It is sunny."})", request, allowAll), "It is sunny.");

    const std::string calls = PLOVENFlashExecutor::toolEnvelope(
        R"({"tool_calls":[{"name":"get","arguments":{"city":"Oslo"}},{"name":"ping","arguments":{}}]})", request, allowAll);
    const Json parsed = parseJSON(calls);
    ASSERT_EQ(parsed["tool_calls"].size(), 2U);
    for (const Json& call : parsed["tool_calls"]) {
        EXPECT_TRUE(flashrequest::isCallID(call["id"].get<std::string>()));
        EXPECT_EQ(call["type"], "function");
    }
    // Two calls in one reply need different ids, or they could not be told apart.
    EXPECT_NE(parsed["tool_calls"][0]["id"], parsed["tool_calls"][1]["id"]);
    // The arguments go in as an object and come out as a string of compact JSON inside the
    // function object.
    EXPECT_EQ(parsed["tool_calls"][0]["function"].dump(), R"({"arguments":"{\"city\":\"Oslo\"}","name":"get"})");
    EXPECT_EQ(parsed["tool_calls"][1]["function"]["name"], "ping");

    // The call leaves out the required city, and that refuses the whole envelope.
    EXPECT_EQ(outcome([&] { PLOVENFlashExecutor::toolEnvelope(R"({"tool_calls":[{"name":"get","arguments":{}}]})",
                                                              request, allowAll); }),
              "schema_output_mismatch");
    // An array is valid JSON of the wrong shape, while the lone brace below is not JSON at all;
    // the two give different codes.
    EXPECT_EQ(outcome([&] { PLOVENFlashExecutor::toolEnvelope("[]", request, allowAll); }), "schema_output_mismatch");
    EXPECT_EQ(outcome([&] { PLOVENFlashExecutor::toolEnvelope("{", request, allowAll); }), "JSONDecodingError");
}

// The text lacks its closing tool_call tag. The same text is reported as a missing terminator when
// the third argument is false and as the token limit when it is true, so the cause of the cut wins
// over its symptom.
TEST(FlashToolEnvelope, ToolResponseJudgesACutOffGeneration) {
    const auto request = toolRequest();
    const std::string unfinished = "<tool_call>\n<function=ping>\n</function>";
    EXPECT_EQ(outcome([&] { PLOVENFlashExecutor::toolResponse(unfinished, request, false, {}, allowAll); }),
              "missing_call_terminator");
    EXPECT_EQ(outcome([&] { PLOVENFlashExecutor::toolResponse(unfinished, request, true, {}, allowAll); }),
              "output_token_limit");
    const auto parsed =
        PLOVENFlashExecutor::toolResponse("<tool_call><function=ping></function></tool_call>", request, false, {}, allowAll);
    EXPECT_EQ(parsed.toolCalls.size(), 1U);
}

using Segments = std::vector<PLOVENReasoningSegment>;

PLOVENReasoningSegment reasoning(std::string text) { return {PLOVENReasoningSegmentKind::reasoning, std::move(text)}; }
PLOVENReasoningSegment answer(std::string text) { return {PLOVENReasoningSegmentKind::answer, std::move(text)}; }

// The last update of a request with tools whose output the tool-call parser reads.
Segments parsedFinish(std::string_view raw, bool thinking) {
    // With thinking off the key is left out of the configuration rather than set to false.
    const auto update = PLOVENFlashExecutor::structuredUpdate(
        raw, toolRequest(thinking ? R"(,"enableThinking":true)" : ""), false, false, {}, allowAll);
    EXPECT_TRUE(update.replacesExisting);
    return update.segments;
}

// With thinking on, the blanks around the answer go but the newline that ends the reasoning stays.
// A "<think>" is removed just at the very start of the output, and an empty part yields no
// segment, so "<think></think>" plus a newline gives an empty list.
TEST(FlashStructuredFinish, SplitsReasoningFromAnAnswerTrimmedOnlyAfterThinking) {
    const struct {
        const char* name;
        std::string raw;
        bool thinking;
        Segments expected;
    } cases[] = {
        {"thinking",
         "<think>Weighing the sky.\n</think>\n\n It is sunny.\n",
         true,
         {reasoning("Weighing the sky.\n"), answer("It is sunny.")}},
        {"no thinking: the whole output, untrimmed", " It is sunny.\n", false, {answer(" It is sunny.\n")}},
        {"a leading \"<think>\" after a blank stays",
         " <think>Weighing</think>Sunny",
         true,
         {reasoning(" <think>Weighing"), answer("Sunny")}},
        {"cut off while thinking", "<think>Still weighing", true, {reasoning("Still weighing")}},
        {"no reasoning", "</think>It is sunny.", true, {answer("It is sunny.")}},
        {"nothing at all", "<think></think>\n", true, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parsedFinish(c.raw, c.thinking), c.expected) << c.name;
}

// The calls arrive as one segment whose text is JSON. Text before the call is kept untrimmed under
// "content", and without such text the key is absent.
TEST(FlashStructuredFinish, ParsedCallsCarryTheirTextOnlyWhenThereIsSome) {
    const std::string call = "<tool_call><function=ping></function></tool_call>";
    for (const auto& [raw, content] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {call, std::nullopt}, {"Checking. " + call, "Checking. "}}) {
        SCOPED_TRACE(raw);
        const Segments segments = parsedFinish(raw, false);
        ASSERT_EQ(segments.size(), 1U);
        const Json parsed = parseJSON(segments[0].text);
        ASSERT_EQ(parsed["tool_calls"].size(), 1U);
        EXPECT_EQ(parsed["tool_calls"][0]["function"]["name"], "ping");
        // Comparing optionals keeps a missing key apart from an empty string.
        EXPECT_EQ(parsed.contains("content") ? std::optional(parsed["content"].get<std::string>()) : std::nullopt,
                  content);
    }
}

// The answer is written anew without blanks and with sorted keys. A valid array is refused for not
// being an object, while empty output already fails at decoding.
TEST(FlashStructuredFinish, AResponseFormatAnswerBecomesCompactJSON) {
    const auto finish = [](std::string_view raw) {
        return PLOVENFlashExecutor::structuredUpdate(
                   raw, flashrequest::decoded(R"({"responseFormat":{"kind":"json_object"}})"), true, false, {},
                   allowAll)
            .segments;
    };
    EXPECT_EQ(finish(" {\"b\": 1, \"a\": [true]}\n"), Segments{answer(R"({"a":[true],"b":1})")});
    EXPECT_EQ(outcome([&] { finish("[1]"); }), "structured_output_not_object");
    EXPECT_EQ(outcome([&] { finish(""); }), "JSONDecodingError");
}

TEST(FlashVideoTiming, SampleCountsAndFrameTimes) {
    struct Count {
        double duration;
        std::int64_t frames;
    };
    // Two samples a second, rounded up: 10.1 s gives 20.2 and so 21, and the tiniest duration
    // still gives 1. The longest allowed, 60 s, gives 120.
    for (const Count c : {Count{0.2, 1}, Count{10, 20}, Count{10.1, 21}, Count{60, 120}, Count{1e-9, 1}}) {
        EXPECT_EQ(PLOVENFlashExecutor::videoSampleCount(c.duration), c.frames) << c.duration;
    }
    for (const double bad : {0.0, -1.0, 60.01, double(INFINITY), double(NAN)}) {
        EXPECT_EQ(outcome([&] { PLOVENFlashExecutor::videoSampleCount(bad); }), "invalid_video_duration") << bad;
    }

    struct Frame {
        double actual;
        double duration;
        std::optional<double> previous;
        bool valid;
    };
    // A time must lie from 0 up to but not including the duration, and not before the previous
    // one. Repeating 9.99 is fine, 10 of 10 is not, and 2 after 2.5 runs backwards.
    const Frame frames[] = {
        {0, 10, std::nullopt, true},   {9.99, 10, 9.99, true},  {10, 10, std::nullopt, false},
        {-0.1, 10, std::nullopt, false}, {2, 10, 2.5, false},   {NAN, 10, std::nullopt, false},
        {1, 0, std::nullopt, false},   {1, INFINITY, std::nullopt, false},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(std::to_string(f.actual) + " of " + std::to_string(f.duration));
        // The inner check runs when the call returns and expects the time unchanged; a throw skips
        // it and leaves the code for the outer check.
        EXPECT_EQ(outcome([&] { EXPECT_EQ(PLOVENFlashExecutor::videoTimestamp(f.actual, f.duration, f.previous), f.actual); }),
                  f.valid ? "" : "invalid_video_frame_time");
    }
}

TEST(FlashPreparedInputKey, EqualOnlyWhenEveryFieldIs) {
    const PLOVENFlashPreparedInputKey key{.requestID = UUID::random(),
                                          .sessionID = UUID::random(),
                                          .modelID = "m",
                                          .revision = "r",
                                          .thinking = true,
                                          .fingerprint = "f"};
    EXPECT_EQ(key, key);
    auto other = key;
    other.thinking.reset();
    EXPECT_NE(key, other);
    // Starting again from key keeps a single field different, so the earlier change cannot make
    // the comparison pass.
    other = key;
    other.fingerprint = "g";
    EXPECT_NE(key, other);
    other = key;
    // A default contract still differs from the field as key leaves it.
    other.reasoningContract = PLOVENReasoningOutputContract{};
    EXPECT_NE(key, other);
}

}  // namespace ploven::flashExecutorStepsTests
