/*
 * Drives whole generations through one lazily loaded executor and checks what reaches the
 * callbacks and the returned metrics. A request is built as JSON plus a list of token ids, then a
 * run collects text, segment updates and progress while the executor works. The tests share that
 * executor, so what one leaves behind, such as a built vocabulary, is visible to those that run
 * later in the same process. The cases cover plain, stopped, constrained, refused and cancelled
 * generations, and end by showing that the executor still works after a cancellation.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashExecutor.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashVocabulary.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashCheckpointSupport.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashHostFake.hpp"
#include "PLOVENDORUravuza/Flash/tests/FlashRequestSupport.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace ploven::flashExecutorGenerationTests {

using flashcheckpoint::sharedCheckpoint;
using flashrequest::outcome;
using Stage = RuntimeRequestProgressStage;

// Greedy decoding where every used token falls behind the unused ones.
constexpr std::string_view scripted = R"("temperature":0,"presencePenalty":1)";

// A machine with memory to spare, whatever this one has free.
const PLOVENFlashHostEnvironment& roomyHost() {
    // Both objects are static because the shared executor is set up with them and lives until the
    // process ends. They are completed while that executor is being made, so they are also
    // destroyed after it.
    static flashhost::FakeHost host;
    static const PLOVENFlashHostEnvironment environment = host.environment();
    return environment;
}

// The first call makes and loads the executor, and later calls return the same one. If loading
// throws, the static stays uninitialised and the next call tries again.
PLOVENFlashExecutor& loadedExecutor() {
    static const std::unique_ptr<PLOVENFlashExecutor> executor = [] {
        auto made = std::make_unique<PLOVENFlashExecutor>(sharedCheckpoint().path(), flashcheckpoint::repository,
                                                          flashcheckpoint::revision,
                                                          std::make_shared<PLOVENFlashLoadStatus>(),
                                                          sharedCheckpoint().options(roomyHost()));
        made->load();
        return made;
    }();
    return *executor;
}

// The options text is pasted straight after the scripted settings, so it must be empty or start
// with a comma. Token ids cycle from 0 to 8, so a count of 11 ends with 0 and 1, and a count of 0
// gives an empty prompt.
PLOVENFlashExecutor::Prepared prepared(const std::string& options, std::size_t promptTokens = 5) {
    PLOVENFlashExecutor::Prepared value;
    value.request = flashrequest::decoded("{" + std::string(scripted) + options + "}", false);
    for (std::size_t i = 0; i < promptTokens; ++i) value.tokens.push_back(static_cast<int>(i % 9));
    return value;
}

// One generation's callbacks as they came.
struct GenerationRun {
    std::vector<std::string> chunks;
    // Holds one entry for each chunk, at the same index. An entry is empty when the chunk came
    // without a segment update.
    std::vector<std::optional<RuntimeReasoningOutputUpdate>> updates;
    std::vector<RuntimeRequestProgress> progress;
    RuntimeGenerationMetrics metrics;
    // Handed to the executor by each run, so a test can cancel before the call or from inside a
    // callback.
    PLOVENFlashCancellation cancellation;
    std::function<void()> onFirstChunk;

    std::string text() const {
        std::string joined;
        for (const std::string& chunk : chunks) joined += chunk;
        return joined;
    }
    // What the receiver holds after every update.
    std::vector<PLOVENReasoningSegment> segments() const {
        // Starts from nothing and applies the updates in arrival order. The order matters because
        // an update may replace what is held instead of adding to it.
        std::vector<PLOVENReasoningSegment> held;
        for (const auto& update : updates) {
            if (update) update->apply(held);
        }
        return held;
    }
    // Keeps arrival order and repeats, so a test can compare the exact sequence of reports for one
    // stage.
    std::vector<std::int64_t> units(Stage stage) const {
        std::vector<std::int64_t> done;
        for (const auto& report : progress) {
            if (report.stage == stage) done.push_back(report.completedUnits);
        }
        return done;
    }

    // Callbacks append to the lists without clearing them, so use a new object for each
    // generation. The default id is drawn anew on each call, while a test that asks about the
    // request afterwards passes its own.
    void generate(const PLOVENFlashExecutor::Prepared& input, std::int64_t maxTokens, UUID id = UUID::random(),
                  std::int64_t chunkSize = 32) {
        // Assigned only when the executor returns. After a throw the metrics keep their earlier
        // value, but the chunks and progress already received remain.
        metrics = loadedExecutor().generate(
            input, id, maxTokens, cancellation, std::nullopt, chunkSize, {},
            [this](const RuntimeRequestProgress& report) { progress.push_back(report); },
            [this](const std::string& text, const std::optional<RuntimeReasoningOutputUpdate>& update) {
                // Runs before the chunk is stored, while the list is still empty, so the hook
                // fires once. A cancellation made here still leaves this first chunk recorded.
                if (chunks.empty() && onFirstChunk) onFirstChunk();
                chunks.push_back(text);
                updates.push_back(update);
            });
    }
};

PLOVENReasoningSegment reasoning(std::string text) { return {PLOVENReasoningSegmentKind::reasoning, std::move(text)}; }
PLOVENReasoningSegment answer(std::string text) { return {PLOVENReasoningSegmentKind::answer, std::move(text)}; }

TEST(FlashExecutorGeneration, StreamsReasoningApartFromTheAnswer) {
    GenerationRun run;
    // The prompt of 33 is one more than the chunk size of 32, which forces a second feeding step.
    run.generate(prepared(R"(,"enableThinking":true)", 33), 4);
    EXPECT_EQ(run.text(), "Weighing</think>Sunny.");
    EXPECT_GE(run.chunks.size(), 4U) << "text streams as it becomes certain";
    // The closing tag is part of the streamed text but belongs to neither segment.
    EXPECT_EQ(run.segments(), (std::vector{reasoning("Weighing"), answer("Sunny.")}));
    EXPECT_EQ(run.metrics.stopReason, RuntimeGenerationStopReason::length);
    EXPECT_EQ(run.metrics.promptTokenCount, 33);
    EXPECT_EQ(run.metrics.generationTokenCount, 4);
    // 33 prompt tokens: one chunk of 32 without logits, then the last token with them.
    EXPECT_EQ(run.units(Stage::readingInput), (std::vector<std::int64_t>{0, 32, 33}));
    // A zero is reported before the first token, then the count after each one, so 4 tokens give 5
    // reports.
    EXPECT_EQ(run.units(Stage::generating), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(run.units(Stage::analyzingImages).empty());
    // Holds only while no constrained request has run on the shared executor, so this test has to
    // come before the schema and tool tests in a process.
    EXPECT_EQ(loadedExecutor().vocabulary(), nullptr) << "an unconstrained request builds no vocabulary";
}

TEST(FlashExecutorGeneration, AStopStringCutsTheOutput) {
    GenerationRun run;
    // The stop string begins inside "Sunny", so the cut falls within a token's text and the "S"
    // before the match is still delivered. Nine tokens are allowed, so ending at three is due to
    // the match and not the limit.
    run.generate(prepared(R"(,"stop":["unny"])"), 9);
    EXPECT_EQ(run.text(), "Weighing</think>S");
    EXPECT_EQ(run.metrics.stopReason, RuntimeGenerationStopReason::stop);
    EXPECT_EQ(run.metrics.generationTokenCount, 3) << "the token a stop string cut is counted";
}

TEST(FlashExecutorGeneration, ASchemaConstrainedAnswerEndsWhenTheValueIsComplete) {
    // The schema travels as a JSON string inside the request JSON, which is why its quotes keep
    // their backslashes in the raw literal. The single enum value leaves one possible answer.
    const std::string schema = R"({\"type\":\"object\",\"properties\":{\"city\":{\"type\":\"string\",\"enum\":[\"Oslo\"]}},)"
                               R"(\"required\":[\"city\"],\"additionalProperties\":false})";
    GenerationRun run;
    run.generate(prepared(R"(,"enableThinking":true,"responseFormat":{"kind":"json_schema","schemaJSON":")" + schema +
                          R"(","strict":true})"),
                 20);
    EXPECT_EQ(run.text(), R"(Weighing</think>{"city":"Oslo"})");
    EXPECT_EQ(run.metrics.stopReason, RuntimeGenerationStopReason::stop) << "without waiting for an end token";
    EXPECT_EQ(run.metrics.generationTokenCount, 3);
    // Asserted, not just expected, because the next lines dereference the update.
    ASSERT_TRUE(run.updates.back());
    // The final update replaces the segments held so far, so it has to carry the reasoning as well
    // as the answer.
    EXPECT_TRUE(run.updates.back()->replacesExisting);
    EXPECT_EQ(run.updates.back()->segments, (std::vector{reasoning("Weighing"), answer(R"({"city":"Oslo"})")}));
    EXPECT_NE(loadedExecutor().vocabulary(), nullptr);
}

TEST(FlashExecutorGeneration, AnIntegerThatCanStillGrowWaitsForTheEndToken) {
    GenerationRun run;
    run.generate(prepared(R"(,"responseFormat":{"kind":"json_schema","schemaJSON":"{\"type\":\"integer\"}"})"), 20);
    // "1" is already an integer, but "12" is one too: only the end token, taken after "2", ends it.
    EXPECT_EQ(run.text(), "12");
    // The end token is not counted, unlike a token that a stop string cuts.
    EXPECT_EQ(run.metrics.generationTokenCount, 2);
    EXPECT_EQ(run.metrics.stopReason, RuntimeGenerationStopReason::stop);
    EXPECT_EQ(run.segments(), (std::vector{answer("12")}));
}

TEST(FlashExecutorGeneration, AStrictToolCallComesBackAsToolCalls) {
    const std::string tool =
        R"("tools":[{"name":"get","strict":true,"parametersJSON":"{\"type\":\"object\",\"properties\":{\"city\":)"
        R"({\"type\":\"string\",\"enum\":[\"Oslo\"]}},\"required\":[\"city\"],\"additionalProperties\":false}"}])";
    GenerationRun run;
    run.generate(prepared("," + tool), 20);
    // The streamed text is the constrained form, with the arguments as a plain object and no id.
    // The segment checked below has the finished form, with an id and the arguments as a string.
    EXPECT_EQ(run.text(), R"({"tool_calls":[{"arguments":{"city":"Oslo"},"name":"get"}]})");
    const auto segments = run.segments();
    ASSERT_EQ(segments.size(), 1U);
    const Json calls = parseJSON(segments[0].text);
    ASSERT_EQ(calls["tool_calls"].size(), 1U);
    // The id is checked by its form alone, and the function part is compared separately, so the
    // test needs no fixed id.
    EXPECT_TRUE(flashrequest::isCallID(calls["tool_calls"][0]["id"].get<std::string>()));
    EXPECT_EQ(calls["tool_calls"][0]["function"].dump(), R"({"arguments":"{\"city\":\"Oslo\"}","name":"get"})");
}

TEST(FlashExecutorGeneration, RefusesBoundsBeforeTheRequestOpens) {
    struct Case {
        const char* name;
        std::int64_t promptTokens;
        std::int64_t maxTokens;
        std::int64_t chunk;
        std::string expected;
    };
    // The limit applies to prompt and output together: 11 prompt tokens plus context - 10 output
    // tokens make context + 1, which is refused.
    const std::int64_t context = flashcheckpoint::contextTokens;
    const std::vector<Case> cases{
        {"no output tokens", 5, 0, 32, "context_exceeded"},
        {"one token past the context", 11, context - 10, 32, "context_exceeded"},
        {"chunks of 31", 5, 1, 31, "unqualified_prefill_chunk"},
        {"chunks of 64", 5, 1, 64, "unqualified_prefill_chunk"},
        {"far more tokens than the context", 0, std::int64_t{1} << 62, 32, "context_exceeded"},
    };
    for (const Case& test : cases) {
        GenerationRun run;
        const UUID id = UUID::random();
        EXPECT_EQ(outcome([&] { run.generate(prepared("", static_cast<std::size_t>(test.promptTokens)), test.maxTokens,
                                             id, test.chunk); }),
                  test.expected)
            << test.name;
        // No progress at all shows that the refusal comes before the zero reports that an accepted
        // request begins with.
        EXPECT_TRUE(run.progress.empty()) << test.name;
    }
    // The prompt and the output exactly fill the context.
    GenerationRun full;
    // context - 3 prompt tokens plus 3 output tokens equal the limit, which is allowed.
    full.generate(prepared("", static_cast<std::size_t>(context - 3)), 3);
    EXPECT_EQ(full.metrics.generationTokenCount, 3);

    GenerationRun empty;
    // An empty prompt passes the bounds, so it fails later than the cases above: both stages have
    // already reported zero by then.
    EXPECT_EQ(outcome([&] { empty.generate(prepared("", 0), 2); }), "logits_shape");
    EXPECT_EQ(empty.units(Stage::readingInput), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(empty.units(Stage::generating), (std::vector<std::int64_t>{0}));
}

TEST(FlashExecutorGeneration, ACancelledRequestEndsAndLeavesNoState) {
    GenerationRun run;
    // Kept by the test so that the runtime can be asked about this very request after the throw.
    const UUID id = UUID::random();
    run.onFirstChunk = [&] { run.cancellation.cancel(); };
    try {
        run.generate(prepared(""), 8, id);
        FAIL() << "the next check stops the generation";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::make_error_code(std::errc::operation_canceled));
    }
    // The chunk that triggered the cancellation was recorded, and none followed it although 8
    // tokens were allowed.
    EXPECT_EQ(run.chunks.size(), 1U);
    EXPECT_EQ(loadedExecutor().native().cacheBytes(id), 0) << "the runtime request is ended";
    EXPECT_EQ(loadedExecutor().native().position(id), 0);

    // A set token stops before anything is fed or reported.
    GenerationRun early;
    early.cancellation.cancel();
    EXPECT_THROW(early.generate(prepared(""), 4), std::system_error);
    EXPECT_TRUE(early.progress.empty());

    // The executor serves the next request as before.
    GenerationRun after;
    after.generate(prepared(""), 2);
    // The text starts again from the beginning, so nothing of the cancelled requests carries over.
    EXPECT_EQ(after.text(), "Weighing</think>");
}

}  // namespace ploven::flashExecutorGenerationTests
