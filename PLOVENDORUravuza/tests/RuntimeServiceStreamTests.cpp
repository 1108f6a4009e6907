#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace ploven::runtimeServiceStreamTests {

namespace {

using namespace serviceTest;
using namespace std::chrono_literals;

const std::string mismatchMessage =
    "Generation requires the matching prepared Local memory reservation from protocol-v14 preflight.";

std::vector<RuntimeEventKind> kinds(const std::vector<RuntimeEvent>& events) {
    std::vector<RuntimeEventKind> result;
    for (const RuntimeEvent& event : events) result.push_back(event.kind);
    return result;
}

// After every stream the service holds nothing more of the request.
void expectReleased(ServiceHarness& harness, const UUID& requestID) {
    EXPECT_FALSE(harness.memoryManager().requestReservationBytes(requestID));
    EXPECT_EQ(harness.service().reasoningRequestRegistry().count(), 0u);
}

TEST(RuntimeServiceStreamTests, APreparedGenerationStreamsNumberedTokensAndCompletes) {
    ServiceHarness harness;
    harness.engine().setScript({.tokenCount = 3, .reportsProgress = true});
    const UUID requestID = UUID::random();
    const UUID sessionID = UUID::random();
    harness.prepare(requestID, sessionID);
    const StreamAnswer answer = harness.stream(generateCommand(requestID, sessionID));
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(kinds(answer.events),
              (std::vector{RuntimeEventKind::generationStarted, RuntimeEventKind::requestProgress,
                           RuntimeEventKind::token, RuntimeEventKind::token, RuntimeEventKind::token,
                           RuntimeEventKind::completed}));
    EXPECT_NO_THROW(expectValidRun(requestID, answer.events));
    EXPECT_EQ(answer.events[2].text, "t0");
    const RuntimeGenerationMetrics metrics = *answer.events.back().generationMetrics;
    EXPECT_EQ(metrics.promptTokenCount, 3);
    EXPECT_EQ(metrics.generationTokenCount, 3);
    expectReleased(harness, requestID);
    // The generation slot and the reservation are free for the next request.
    const UUID next = UUID::random();
    ASSERT_EQ(harness.send(preflightCommand(next, sessionID)).kind, RuntimeEventKind::preflighted);
    EXPECT_EQ(harness.stream(generateCommand(next, sessionID)).events.back().kind, RuntimeEventKind::completed);
}

TEST(RuntimeServiceStreamTests, CommandsTheStreamCannotRunAreRefusedThroughTheReplyAlone) {
    ServiceHarness harness;
    const UUID requestID = UUID::random();
    const UUID sessionID = UUID::random();
    harness.prepare(requestID, sessionID);
    RuntimeCommand tooLong = generateCommand(requestID, sessionID, "say three words", 262145);
    RuntimeCommand noSession = generateCommand(requestID, sessionID);
    noSession.sessionID.reset();
    for (const RuntimeCommand& refused :
         {preflightCommand(requestID, sessionID), command(RuntimeCommandKind::negotiate), tooLong, noSession}) {
        const StreamAnswer answer = harness.stream(refused);
        EXPECT_TRUE(answer.events.empty());
        EXPECT_TRUE(answer.error);
    }
    EXPECT_TRUE(harness.memoryManager().requestReservationBytes(requestID)) << "nothing was released";
    EXPECT_EQ(harness.stream(generateCommand(requestID, sessionID, "say three words", 262144)).events.back().kind,
              RuntimeEventKind::failed)
        << "262144 passes intake and fails only the reservation";
}

TEST(RuntimeServiceStreamTests, RefusalsEmitOneFailedEventAndReleaseThePreparedReservation) {
    struct Case {
        const char* name;
        bool featureEnabled;
        bool prepared;
        std::string prompt;
        std::optional<RuntimeReasoningRequest> reasoning;
        RuntimeErrorCode code;
        std::string message;
    };
    const Case cases[] = {
        {"feature disabled", false, false, "say three words", std::nullopt, RuntimeErrorCode::serviceUnavailable,
         "Local MLX generation is disabled by the verified feature policy."},
        {"no preflight", true, false, "say three words", std::nullopt, RuntimeErrorCode::outputBudgetFailed,
         mismatchMessage},
        {"prompt changed by a character", true, true, "say three wordz", std::nullopt,
         RuntimeErrorCode::outputBudgetFailed, mismatchMessage},
        {"reasoning differs from the preflight", true, true, "say three words",
         RuntimeReasoningRequest{false, std::nullopt, true}, RuntimeErrorCode::invalidCommand,
         "Generation reasoning mode did not match the prepared preflight request."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness harness(c.featureEnabled);
        const UUID requestID = UUID::random();
        const UUID sessionID = UUID::random();
        if (c.prepared) harness.prepare(requestID, sessionID);
        RuntimeCommand generate = generateCommand(requestID, sessionID, c.prompt);
        generate.reasoning = c.reasoning;
        const StreamAnswer answer = harness.stream(generate);
        EXPECT_FALSE(answer.error);
        ASSERT_EQ(answer.events.size(), 1u);
        EXPECT_EQ(answer.events[0].sequence, 0);
        EXPECT_EQ(answer.events[0].errorCode, c.code);
        EXPECT_EQ(answer.events[0].message, c.message);
        EXPECT_NO_THROW(expectValidRun(requestID, answer.events));
        expectReleased(harness, requestID);
    }
}

TEST(RuntimeServiceStreamTests, TheEndingFollowsTheMetricsAgainstTheReservation) {
    struct Case {
        const char* name;
        std::function<void(RuntimeGenerationMetrics&)> adjust;
        RuntimeEventKind kind;
        bool hasMetrics;
    };
    const Case cases[] = {
        {"prompt count off by one", [](RuntimeGenerationMetrics& m) { ++m.promptTokenCount; },
         RuntimeEventKind::failed, false},
        {"cancelled in the metrics", [](RuntimeGenerationMetrics& m) { m.stopReason = RuntimeGenerationStopReason::cancelled; },
         RuntimeEventKind::cancelled, true},
        {"metrics without a JSON form", [](RuntimeGenerationMetrics& m) { m.generationSeconds = std::nan(""); },
         RuntimeEventKind::failed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness harness;
        harness.engine().setScript({.tokenCount = 1, .adjustMetrics = c.adjust});
        const UUID requestID = UUID::random();
        const UUID sessionID = UUID::random();
        harness.prepare(requestID, sessionID);
        const StreamAnswer answer = harness.stream(generateCommand(requestID, sessionID));
        EXPECT_FALSE(answer.error);
        EXPECT_EQ(answer.events.back().kind, c.kind);
        EXPECT_EQ(answer.events.back().generationMetrics.has_value(), c.hasMetrics);
        EXPECT_NO_THROW(expectValidRun(requestID, answer.events));
        expectReleased(harness, requestID);
    }
}

TEST(RuntimeServiceStreamTests, ASinkThatRefusesStopsTheGenerationAndIsToldOnce) {
    struct Case {
        const char* name;
        std::vector<bool> answers;
        bool replyError;
    };
    // generationStarted, then the first token refused; the report of the failure taken or refused.
    const Case cases[] = {{"report taken", {true, false, true}, false}, {"report refused", {true, false, false}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness harness;
        harness.engine().setScript({.tokenCount = 5});
        const UUID requestID = UUID::random();
        const UUID sessionID = UUID::random();
        harness.prepare(requestID, sessionID);
        const StreamAnswer answer = harness.stream(generateCommand(requestID, sessionID), c.answers);
        EXPECT_EQ(kinds(answer.events),
                  (std::vector{RuntimeEventKind::generationStarted, RuntimeEventKind::token, RuntimeEventKind::failed}));
        EXPECT_EQ(answer.events.back().errorCode, RuntimeErrorCode::generationFailed);
        EXPECT_EQ(static_cast<bool>(answer.error), c.replyError);
        expectReleased(harness, requestID);
    }
}

TEST(RuntimeServiceStreamTests, CancelDuringAGenerationEndsItCancelled) {
    ServiceHarness harness;
    harness.engine().setScript({.tokenCount = 1000, .tokenInterval = 2ms});
    const UUID requestID = UUID::random();
    const UUID sessionID = UUID::random();
    harness.prepare(requestID, sessionID);
    auto streamed = std::async(std::launch::async, [&] { return harness.stream(generateCommand(requestID, sessionID)); });
    harness.engine().waitForGeneration(requestID);
    EXPECT_TRUE(harness.cancel(requestID)) << "the engine knew the running generation";
    const StreamAnswer answer = streamed.get();
    EXPECT_EQ(answer.events.back().kind, RuntimeEventKind::cancelled);
    EXPECT_FALSE(answer.events.back().generationMetrics);
    EXPECT_NO_THROW(expectValidRun(requestID, answer.events));
    expectReleased(harness, requestID);
}

TEST(RuntimeServiceStreamTests, AnEngineFailureAfterTheStartIsMappedByTheEngineTable) {
    ServiceHarness harness;
    harness.engine().setScript({.generateError = EngineError::Code::repetitiveOutputDetected});
    const UUID requestID = UUID::random();
    const UUID sessionID = UUID::random();
    harness.prepare(requestID, sessionID);
    const StreamAnswer answer = harness.stream(generateCommand(requestID, sessionID));
    EXPECT_EQ(kinds(answer.events), (std::vector{RuntimeEventKind::generationStarted, RuntimeEventKind::failed}));
    EXPECT_EQ(answer.events.back().errorCode, RuntimeErrorCode::repetitiveOutputDetected);
    expectReleased(harness, requestID);
}

}  // namespace

}  // namespace ploven::runtimeServiceStreamTests
