/*
 * Feeds hand-made events into a runtime stream sink and checks what comes out of the stream at its
 * other end. Each test works in the same order: events go in through `deliver` or `receive`,
 * `finish` closes the run, and `consumed` then drains the stream and reports the event kinds and
 * the closing error. Nothing reads while events are delivered, so the tests also rely on the
 * stream keeping events and its ending until the consumer arrives. The answer to each delivery is
 * checked apart from what the consumer sees.
 */
#include "PLOVENFaldimere/Runtime/RuntimeStreamSink.hpp"

#include "PLOVENCore/RuntimeContract/RuntimeContractError.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"
#include "PLOVENFaldimere/tests/Runtime/RuntimeEventTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace ploven::runtimeStreamSinkTests {

namespace {

using eventLoopTesting::runToCompletion;

using runtimeEventTesting::encoded;
using runtimeEventTesting::event;

// What the consumer saw: the events, then the error the stream ended with (none when it ended normally).
struct Consumed {
    std::vector<RuntimeEventKind> kinds;
    std::exception_ptr error;
};

// Takes the stream by value, so the coroutine owns it for as long as it is suspended. The error is
// stored instead of rethrown, which keeps the kinds read before the failure available to the test.
QCoro::Task<Consumed> consume(EventStream<RuntimeEvent> stream) {
    Consumed consumed;
    try {
        while (auto value = co_await stream.next()) consumed.kinds.push_back(value->kind);
    } catch (...) {
        consumed.error = std::current_exception();
    }
    co_return consumed;
}

// Gives nullopt both for no error and for an error of another type, so a test that expects some
// failure has to check the pointer itself as well.
std::optional<RuntimeContractError::Code> contractErrorOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const RuntimeContractError& contractError) {
        return contractError.code();
    } catch (...) {
    }
    return std::nullopt;
}

// One sink and the stream its consumer reads.
struct StreamUnderTest {
    StreamUnderTest() {
        // Both ends come from one `make` call. The reading end goes into an optional so that a
        // test can drop it, and the writing end goes to the sink together with the only request ID
        // it is to accept.
        auto [stream, continuation] = EventStream<RuntimeEvent>::make();
        stream_.emplace(std::move(stream));
        sink_ = std::make_shared<RuntimeStreamSink>(requestID_, continuation);
    }
    // Moves the stream out of `stream_`, so a test can call this once, after its last `finish`.
    Consumed consumed() {
        return runToCompletion([this] { return consume(std::move(*stream_)); });
    }
    bool deliver(std::int64_t sequence, RuntimeEventKind kind) { return sink_->deliver(encoded(event(requestID_, sequence, kind))); }

    const UUID requestID_ = UUID::random();
    std::optional<EventStream<RuntimeEvent>> stream_;
    std::shared_ptr<RuntimeStreamSink> sink_;
};

class RuntimeStreamSinkTests : public ::testing::Test, protected StreamUnderTest {};

TEST_F(RuntimeStreamSinkTests, AValidRunReachesTheConsumerAndEndsNormallyAfterItsTerminalEvent) {
    bool answer = false;
    // `answer` is read straight after the call, so this also requires the sink to call back before
    // `receive` returns.
    sink_->receive(encoded(event(requestID_, 0, RuntimeEventKind::token)), [&answer](bool taken) { answer = taken; });
    EXPECT_TRUE(answer);
    EXPECT_TRUE(deliver(1, RuntimeEventKind::completed));
    sink_->finish(nullptr);
    const Consumed result = consumed();
    EXPECT_EQ(result.kinds, (std::vector{RuntimeEventKind::token, RuntimeEventKind::completed}));
    EXPECT_FALSE(result.error);
}

// The token is accepted and still reaches the consumer; only the normal ending is replaced by the
// contract error.
TEST_F(RuntimeStreamSinkTests, ARunThatEndsWithoutATerminalEventEndsWithMissingTerminalState) {
    ASSERT_TRUE(deliver(0, RuntimeEventKind::token));
    sink_->finish(nullptr);
    const Consumed result = consumed();
    EXPECT_EQ(result.kinds, std::vector{RuntimeEventKind::token});
    EXPECT_EQ(contractErrorOf(result.error), RuntimeContractError::Code::missingTerminalState);
}

TEST_F(RuntimeStreamSinkTests, TheTransportsErrorEndsTheStreamEvenAfterATerminalEvent) {
    ASSERT_TRUE(deliver(0, RuntimeEventKind::completed));
    sink_->finish(std::make_exception_ptr(std::runtime_error("connection ended")));
    sink_->finish(nullptr);  // only the first finish counts
    const Consumed result = consumed();
    ASSERT_TRUE(result.error);
    EXPECT_THROW(std::rethrow_exception(result.error), std::runtime_error);
    // The error arrives with its own type and is not turned into a contract error.
    EXPECT_FALSE(contractErrorOf(result.error));
}

TEST(RuntimeStreamSinkCheckTests, TheFirstBadEventEndsTheStreamWithItsErrorAndEveryLaterOneIsRefused) {
    struct Case {
        const char* name;
        std::function<bool(StreamUnderTest&)> badEvent;
        // nullopt accepts whatever error the stream ends with, as for bytes that fail before there
        // is an event to check.
        std::optional<RuntimeContractError::Code> error;
    };
    const UUID otherRequest = UUID::random();
    const std::vector<Case> cases{
        {"a skipped sequence number", [](auto& t) { return t.deliver(2, RuntimeEventKind::token); },
         RuntimeContractError::Code::invalidEventSequence},
        {"an event after the terminal one",
         [](auto& t) { return t.deliver(1, RuntimeEventKind::completed) && t.deliver(2, RuntimeEventKind::token); },
         RuntimeContractError::Code::eventAfterTerminalState},
        {"another request's event",
         [otherRequest](auto& t) { return t.sink_->deliver(encoded(event(otherRequest, 1, RuntimeEventKind::token))); },
         RuntimeContractError::Code::invalidEventSequence},
        {"bytes that are no event", [](auto& t) { return t.sink_->deliver(bytesFromText("{\"kind\":")); }, std::nullopt},
    };
    for (const Case& c : cases) {
        StreamUnderTest t;
        ASSERT_TRUE(t.deliver(0, RuntimeEventKind::token)) << c.name;
        // In the terminal case a refused `completed` would also give false here; the expected
        // `eventAfterTerminalState` below tells the two apart, since sequence 1 must have been
        // accepted for that code.
        EXPECT_FALSE(c.badEvent(t)) << c.name;
        // Refused from now on, even the event that would have been next.
        EXPECT_FALSE(t.deliver(1, RuntimeEventKind::token)) << c.name;
        // A normal finish after the failure must not replace the error that already ended the
        // stream.
        t.sink_->finish(nullptr);
        const Consumed result = t.consumed();
        ASSERT_TRUE(result.error) << c.name;
        if (c.error) {
            EXPECT_EQ(contractErrorOf(result.error), c.error) << c.name;
        }
        // Only the first kind is compared, because the terminal case also delivers its valid
        // `completed` before the bad event.
        EXPECT_EQ(result.kinds.front(), RuntimeEventKind::token) << c.name;
    }
}

// A missing reader is no reason to refuse: the events still pass the sequence check, up to
// `cancelled` as the terminal one, and the finish has to cope with a stream that is gone.
TEST_F(RuntimeStreamSinkTests, EventsAreTakenAfterTheConsumerHasLeft) {
    stream_.reset();  // the consumer drops the stream
    EXPECT_TRUE(deliver(0, RuntimeEventKind::token));
    EXPECT_TRUE(deliver(1, RuntimeEventKind::cancelled));
    sink_->finish(nullptr);
}

}  // namespace

}  // namespace ploven::runtimeStreamSinkTests
