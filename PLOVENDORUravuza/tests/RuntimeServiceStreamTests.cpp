/*
 * Runs generations through the streaming call and checks the order of events, the final reply, and
 * that the request's memory and reasoning entry are gone afterwards. A generation must match a
 * preflight made under the same request and session, so the tests prepare first and then stream
 * with the same prompt and token limit. Failures after a stream is accepted are reported as its
 * last event; the reply's error is for commands that were never accepted and for sinks that did
 * not take that last event. A sink that answers at its own pace is used where the harness's own
 * stream cannot hold an answer back.
 */
#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"
#include "PLOVENDORUravuza/tests/ServiceTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

namespace ploven::runtimeServiceStreamTests {

namespace {

using namespace serviceTest;
using namespace std::chrono_literals;

// Shared by every mismatch with the reservation: no preflight, a changed prompt and a second
// stream all get this one text.
const std::string mismatchMessage =
    "Generation requires the matching prepared Local memory reservation from protocol-v14 preflight.";

std::vector<RuntimeEventKind> kinds(const std::vector<RuntimeEvent>& events) {
    std::vector<RuntimeEventKind> result;
    for (const RuntimeEvent& event : events) result.push_back(event.kind);
    return result;
}

// Answers the events by their position: true, false, or never (the answer is held back for good).
class PacedSink final : public PLOVENRuntimeEventSink {
public:
    // Position n of the list answers event n, and afterwards_ answers whatever comes once the list
    // is used up. An empty optional means that the event gets no answer.
    explicit PacedSink(std::vector<std::optional<bool>> answers, std::optional<bool> afterwards)
        : answers_(std::move(answers)), afterwards_(afterwards) {}

    void receive(Bytes eventData, std::function<void(bool)> reply) override {
        std::optional<bool> answer;
        {
            const std::lock_guard lock(mutex_);
            events_.push_back(RuntimeEvent::fromJSON(parseJSON(textFromBytes(eventData))));
            // The event is already stored, so size() is its position counted from one. With
            // answers {true} the first event finds 1 <= 1 and takes answers_[0]; the second finds
            // 2 > 1 and takes afterwards_.
            answer = events_.size() <= answers_.size() ? answers_[events_.size() - 1] : afterwards_;
            // Kept instead of dropped, so the callback stays alive as long as the sink and the
            // service sees an answer that is merely late.
            if (!answer) heldBack_.push_back(std::move(reply));
        }
        // Notified for held-back events too: waitForEvents counts what arrived, not what was
        // answered.
        changed_.notify_all();
        // Called after the lock is released. A reply that led straight to the next event on this
        // thread would otherwise try to take the same mutex again and deadlock.
        if (answer) reply(*answer);
    }
    std::vector<RuntimeEvent> events() const {
        // Returns a copy, so a test can read the events while the service may still be delivering
        // more.
        const std::lock_guard lock(mutex_);
        return events_;
    }
    void waitForEvents(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The condition is checked before waiting, so events that arrived earlier are not missed.
        changed_.wait(lock, [&] { return events_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<bool>> answers_;
    std::optional<bool> afterwards_;
    std::vector<RuntimeEvent> events_;
    std::vector<std::function<void(bool)>> heldBack_;
};

// Streams into `sink` on a thread of its own; the future holds the reply's error.
std::future<std::exception_ptr> streamInto(ServiceHarness& harness, const RuntimeCommand& generate,
                                           std::shared_ptr<PLOVENRuntimeEventSink> sink) {
    // A promise can be moved but not copied; the shared pointer lets the callback be copied and
    // keeps the promise alive after this function returns. It can be set once, so a second reply
    // would throw.
    auto replied = std::make_shared<std::promise<std::exception_ptr>>();
    std::future<std::exception_ptr> reply = replied->get_future();
    harness.service().stream(encoded(generate), std::move(sink),
                             [replied](std::exception_ptr error) { replied->set_value(error); });
    return reply;
}

// Sends no model identity, which unloads everything. The stream tests use it at the end to see
// that no generation still occupies the engine.
RuntimeEvent unloadAll(ServiceHarness& harness) { return harness.send(command(RuntimeCommandKind::unload)); }

// After every stream the service holds nothing more of the request.
void expectReleased(ServiceHarness& harness, const UUID& requestID) {
    // Both are checked because they are held in separate places: the memory in the manager, the
    // entry in the reasoning registry. The count of zero assumes that the harness has no other
    // request prepared.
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
    // The progress event comes between the start and the first token, and the ending comes once,
    // at the end.
    EXPECT_EQ(kinds(answer.events),
              (std::vector{RuntimeEventKind::generationStarted, RuntimeEventKind::requestProgress,
                           RuntimeEventKind::token, RuntimeEventKind::token, RuntimeEventKind::token,
                           RuntimeEventKind::completed}));
    EXPECT_NO_THROW(expectValidRun(requestID, answer.events));
    // Index 2 is the first token, behind the start and the progress event.
    EXPECT_EQ(answer.events[2].text, "t0");
    const RuntimeGenerationMetrics metrics = *answer.events.back().generationMetrics;
    EXPECT_EQ(metrics.promptTokenCount, 3);
    EXPECT_EQ(metrics.generationTokenCount, 3);
    expectReleased(harness, requestID);
    // The generation slot and the reservation are free for the next request.
    const UUID next = UUID::random();
    // Preflighted and not queued: had the finished stream kept its slot, this request of the same
    // session would have to wait.
    ASSERT_EQ(harness.send(preflightCommand(next, sessionID)).kind, RuntimeEventKind::preflighted);
    EXPECT_EQ(harness.stream(generateCommand(next, sessionID)).events.back().kind, RuntimeEventKind::completed);
}

TEST(RuntimeServiceStreamTests, CommandsTheStreamCannotRunAreRefusedThroughTheReplyAlone) {
    ServiceHarness harness;
    const UUID requestID = UUID::random();
    const UUID sessionID = UUID::random();
    harness.prepare(requestID, sessionID);
    // One more than the 262144 tokens that intake accepts; the last check in this test uses the
    // limit itself.
    RuntimeCommand tooLong = generateCommand(requestID, sessionID, "say three words", 262145);
    RuntimeCommand noSession = generateCommand(requestID, sessionID);
    noSession.sessionID.reset();
    for (const RuntimeCommand& refused :
         {preflightCommand(requestID, sessionID), command(RuntimeCommandKind::negotiate), tooLong, noSession}) {
        const StreamAnswer answer = harness.stream(refused);
        // No event at all, not even a failed one: these commands never became a stream.
        EXPECT_TRUE(answer.events.empty());
        EXPECT_TRUE(answer.error);
    }
    // The refused commands name the prepared request, yet they must leave its reservation alone,
    // since its proper generation may still follow.
    EXPECT_TRUE(harness.memoryManager().requestReservationBytes(requestID)) << "nothing was released";
    // Accepted at intake, so the refusal now arrives as an event. The token limit differs from the
    // prepared one, which the reservation check notices.
    EXPECT_EQ(harness.stream(generateCommand(requestID, sessionID, "say three words", 262144)).events.back().kind,
              RuntimeEventKind::failed)
        << "262144 passes intake and fails only the reservation";
}

TEST(RuntimeServiceStreamTests, RefusalsEmitOneFailedEventAndReleaseThePreparedReservation) {
    // The first two cases run without a preflight, the last two with one, so both an absent and a
    // mismatched reservation are covered.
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
         "Local tensor library generation is disabled by the verified feature policy."},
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
        // A new harness for each case, because the feature switch is set at construction and a
        // leftover entry would spoil the count of zero.
        ServiceHarness harness(c.featureEnabled);
        const UUID requestID = UUID::random();
        const UUID sessionID = UUID::random();
        if (c.prepared) harness.prepare(requestID, sessionID);
        RuntimeCommand generate = generateCommand(requestID, sessionID, c.prompt);
        // Set on the generation only. The preflight was made without it, which produces the
        // mismatch in the last case; the other cases leave it empty on both sides.
        generate.reasoning = c.reasoning;
        const StreamAnswer answer = harness.stream(generate);
        EXPECT_FALSE(answer.error);
        ASSERT_EQ(answer.events.size(), 1u);
        // With no generationStarted before it, the failed event opens the numbering at zero and is
        // the whole stream.
        EXPECT_EQ(answer.events[0].sequence, 0);
        EXPECT_EQ(answer.events[0].errorCode, c.code);
        EXPECT_EQ(answer.events[0].message, c.message);
        EXPECT_NO_THROW(expectValidRun(requestID, answer.events));
        // A mismatch also gives up the prepared reservation, so the caller has to run a new
        // preflight before trying again.
        expectReleased(harness, requestID);
    }
}

TEST(RuntimeServiceStreamTests, TheEndingFollowsTheMetricsAgainstTheReservation) {
    struct Case {
        const char* name;
        // Changes the engine's metrics before the service sees them, so each case bends a single
        // value of an otherwise good run.
        std::function<void(RuntimeGenerationMetrics&)> adjust;
        RuntimeEventKind kind;
        bool hasMetrics;
    };
    // The prompt count must equal the one measured at preflight, so 3 reported as 4 is a failure.
    // NaN has no form in JSON, so a completed event could not be written and a failed one without
    // metrics takes its place.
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
        // Metrics are sent with a cancelled ending if the engine supplied them, but never with a
        // failed one in these cases.
        EXPECT_EQ(answer.events.back().generationMetrics.has_value(), c.hasMetrics);
        EXPECT_NO_THROW(expectValidRun(requestID, answer.events));
        expectReleased(harness, requestID);
    }
}

TEST(RuntimeServiceStreamTests, ASinkThatRefusesStopsTheGenerationAndIsToldOnce) {
    struct Case {
        const char* name;
        // Answers by position: the start, the first token, then the failed event.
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
        // Five tokens were scripted but only the first is sent: the refusal stops the run, and the
        // failure is reported a single time even if that report is refused too.
        EXPECT_EQ(kinds(answer.events),
                  (std::vector{RuntimeEventKind::generationStarted, RuntimeEventKind::token, RuntimeEventKind::failed}));
        EXPECT_EQ(answer.events.back().errorCode, RuntimeErrorCode::generationFailed);
        // The reply carries an error only when the sink also refused the failed event, since the
        // failure then reached the caller no other way.
        EXPECT_EQ(static_cast<bool>(answer.error), c.replyError);
        expectReleased(harness, requestID);
    }
}

TEST(RuntimeServiceStreamTests, CancelDuringAGenerationEndsItCancelled) {
    ServiceHarness harness;
    // Long enough that a cancel held back by a loaded machine still finds the generation running.
    constexpr std::int64_t tokenCount = 1000;
    harness.engine().setScript({.tokenCount = tokenCount, .tokenInterval = 2ms});
    const UUID requestID = UUID::random();
    const UUID sessionID = UUID::random();
    // The limit must be the same in preflight and generation; otherwise the stream would be
    // refused for its reservation before it could be cancelled.
    harness.prepare(requestID, sessionID, "say three words", tokenCount);
    auto streamed = std::async(std::launch::async, [&] {
        return harness.stream(generateCommand(requestID, sessionID, "say three words", tokenCount));
    });
    // Without this wait the cancel could arrive before the generation starts and would test a
    // different path. The scripted run lasts about 1000 x 2 ms, or two seconds.
    harness.engine().waitForGeneration(requestID);
    EXPECT_TRUE(harness.cancel(requestID)) << "the engine knew the running generation";
    const StreamAnswer answer = streamed.get();
    EXPECT_EQ(answer.events.back().kind, RuntimeEventKind::cancelled);
    // The run was cut off before the engine returned metrics, unlike a run whose own metrics say
    // cancelled.
    EXPECT_FALSE(answer.events.back().generationMetrics);
    EXPECT_NO_THROW(expectValidRun(requestID, answer.events));
    expectReleased(harness, requestID);
}

TEST(RuntimeServiceStreamTests, ASecondStreamOfARunningRequestLeavesTheFirstOneItsReservation) {
    ServiceHarness harness;
    // Long enough that the first stream still runs when a loaded machine delays the second one.
    constexpr std::int64_t tokenCount = 200;
    harness.engine().setScript({.tokenCount = tokenCount, .tokenInterval = 5ms});
    const UUID requestID = UUID::random();
    const UUID sessionID = UUID::random();
    harness.prepare(requestID, sessionID, "say three words", tokenCount);
    auto first = std::async(std::launch::async, [&] {
        return harness.stream(generateCommand(requestID, sessionID, "say three words", tokenCount));
    });
    harness.engine().waitForGeneration(requestID);

    // The very same command is sent again. The first stream has already claimed the reservation,
    // so the second is refused as if nothing had been prepared.
    const StreamAnswer second = harness.stream(generateCommand(requestID, sessionID, "say three words", tokenCount));
    EXPECT_FALSE(second.error);
    ASSERT_EQ(second.events.size(), 1u);
    EXPECT_EQ(second.events[0].errorCode, RuntimeErrorCode::outputBudgetFailed);
    EXPECT_EQ(second.events[0].message, mismatchMessage);
    // A refusal normally releases the request's reservation; here that would pull the memory from
    // under the first stream, which shares the identity.
    EXPECT_TRUE(harness.memoryManager().requestReservationBytes(requestID)) << "the running stream's memory is held";

    const StreamAnswer answer = first.get();
    // The first stream's metrics are checked against its reservation at the end, so completing
    // shows that the second stream did not disturb it. At 200 x 5 ms it runs for about a second.
    EXPECT_EQ(answer.events.back().kind, RuntimeEventKind::completed) << "its reservation passed the completion check";
    EXPECT_NO_THROW(expectValidRun(requestID, answer.events));
    expectReleased(harness, requestID);
}

TEST(RuntimeServiceStreamTests, ASinkThatStopsAnsweringEndsItsStreamAtTheDeadline) {
    // The last argument is the time a sink has to answer an event, shortened to 200 ms so the
    // deadline passes within the test.
    ServiceHarness harness(true, {testModel()}, std::uint64_t{64} << 30, 200ms);
    harness.engine().setScript({.tokenCount = 5});
    const UUID requestID = UUID::random();
    const UUID sessionID = UUID::random();
    harness.prepare(requestID, sessionID);
    // generationStarted is taken; the first token never is.
    auto sink = std::make_shared<PacedSink>(std::vector<std::optional<bool>>{true}, std::nullopt);
    // get() waits for the final reply, so the events and the memory are looked at only after the
    // stream has ended.
    const std::exception_ptr error = streamInto(harness, generateCommand(requestID, sessionID), sink).get();
    EXPECT_TRUE(error) << "the stream ended as failed";
    // The failed event is not sent because the token before it is still unanswered; the error in
    // the reply is the only report.
    EXPECT_EQ(kinds(sink->events()), (std::vector{RuntimeEventKind::generationStarted, RuntimeEventKind::token}))
        << "nothing more is queued behind the unanswered event";
    expectReleased(harness, requestID);
    EXPECT_EQ(unloadAll(harness).kind, RuntimeEventKind::unloaded) << "the engine is free";
}

TEST(RuntimeServiceStreamTests, ACancelReachesAGenerationWaitingOnItsSink) {
    ServiceHarness harness;  // a deadline far beyond the test
    harness.engine().setScript({.tokenCount = 5});
    const UUID requestID = UUID::random();
    const UUID sessionID = UUID::random();
    harness.prepare(requestID, sessionID);
    // The first token is never answered; the ending that follows the cancel is.
    auto sink = std::make_shared<PacedSink>(std::vector<std::optional<bool>>{true, std::nullopt}, true);
    std::future<std::exception_ptr> reply = streamInto(harness, generateCommand(requestID, sessionID), sink);
    // Two events means that the token has reached the sink and its answer is being held back, so
    // the cancel meets a generation that is waiting and not one that is producing.
    sink->waitForEvents(2);

    EXPECT_TRUE(harness.cancel(requestID));
    // The wait is bounded, so a cancel that never gets through fails the test instead of hanging
    // it.
    ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(reply.get());
    const std::vector<RuntimeEvent> events = sink->events();
    // The ending is delivered although the token before it was never answered: a cancel ends that
    // wait, while the deadline in the test above gives the sink up.
    EXPECT_EQ(kinds(events), (std::vector{RuntimeEventKind::generationStarted, RuntimeEventKind::token,
                                          RuntimeEventKind::cancelled}));
    EXPECT_NO_THROW(expectValidRun(requestID, events));
    expectReleased(harness, requestID);
    EXPECT_EQ(unloadAll(harness).kind, RuntimeEventKind::unloaded) << "the engine is free";
}

TEST(RuntimeServiceStreamTests, AnEngineFailureAfterTheStartIsMappedByTheEngineTable) {
    ServiceHarness harness;
    // The engine fails only once the generation has been started, so the stream already has its
    // first event and has to be closed with a second.
    harness.engine().setScript({.generateError = EngineError::Code::repetitiveOutputDetected});
    const UUID requestID = UUID::random();
    const UUID sessionID = UUID::random();
    harness.prepare(requestID, sessionID);
    const StreamAnswer answer = harness.stream(generateCommand(requestID, sessionID));
    EXPECT_EQ(kinds(answer.events), (std::vector{RuntimeEventKind::generationStarted, RuntimeEventKind::failed}));
    // The engine's code keeps its own meaning in the answer and is not folded into the general
    // generationFailed.
    EXPECT_EQ(answer.events.back().errorCode, RuntimeErrorCode::repetitiveOutputDetected);
    expectReleased(harness, requestID);
}

}  // namespace

}  // namespace ploven::runtimeServiceStreamTests
