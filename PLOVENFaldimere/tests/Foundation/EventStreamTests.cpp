/*
 * Drives an event stream from both of its ends and checks what the consumer receives and what the
 * producer is told. make() gives a stream, read with next(), and a continuation, which yields
 * values and finishes. A stream can end by a finish, an error, the loss of its consumer, a
 * cancelled wait or the loss of its last producer. After an end, yield() returns false, and the
 * termination handler has been called once with the way it ended.
 */
#include "PLOVENFaldimere/Foundation/EventStream.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ploven::eventStreamTests {

using namespace std::chrono_literals;
using eventLoopTesting::runToCompletion;
using eventLoopTesting::spinUntil;

// A type of its own lets a test tell the producer's error from those the stream raises itself.
class GenerationFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The terminations a stream reported, from whichever thread ended it.
struct TerminationLog {
    // Guards calls, since the handler may run on a producer's thread while the test reads on the
    // main one.
    std::mutex mutex;
    std::vector<EventStreamTermination> calls;

    // The handler keeps a pointer to this log, so the log must still exist whenever the stream
    // ends.
    void watch(const EventStream<int>::Continuation& continuation) {
        continuation.setOnTermination([this](EventStreamTermination how) {
            const std::lock_guard lock(mutex);
            calls.push_back(how);
        });
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<EventStreamTermination> snapshot() {
        const std::lock_guard lock(mutex);
        return calls;
    }
};

// Everything the consumer saw until the end, an error included.
struct Consumed {
    std::vector<int> values;
    bool allOnMainThread = true;
    std::exception_ptr error;
};

// Takes the stream by value, so that the coroutine owns it for as long as it reads. An error is
// kept rather than thrown on, which lets a test check the values that came before it.
QCoro::Task<Consumed> consumeAll(EventStream<int> stream) {
    Consumed consumed;
    try {
        // The condition tests whether there is a value, not what it is: a yielded 0 would be
        // recorded, and only an empty optional ends the loop.
        while (const std::optional<int> value = co_await stream.next()) {
            consumed.values.push_back(*value);
            // Once one value has arrived on another thread, the flag stays false.
            consumed.allOnMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
        }
    } catch (...) {
        consumed.error = std::current_exception();
    }
    co_return consumed;
}

TEST(EventStreamTests, ValuesFromAnotherThreadArriveInOrderOnTheMainThreadUntilTheFinish) {
    auto [stream, continuation] = EventStream<int>::make();
    TerminationLog terminations;
    terminations.watch(continuation);
    // The thread works on a copy while the test keeps continuation, so the stream ends through
    // finish() and not because its producer is gone.
    std::thread producer([producerSide = continuation] {
        for (int value = 1; value <= 50; ++value) {
            producerSide.yield(value);
            // The pauses after 10, 20, 30, 40 and 50 give the consumer time to empty the buffer
            // and wait again, so both buffered and awaited values are covered.
            if (value % 10 == 0) std::this_thread::sleep_for(1ms);
        }
        producerSide.finish();
        EXPECT_FALSE(producerSide.yield(51)) << "a finished stream takes no more values";
    });
    const Consumed consumed = runToCompletion([&consumer = stream] { return consumeAll(std::move(consumer)); });
    producer.join();
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[i] = i + 1;
    EXPECT_EQ(consumed.values, expected);
    EXPECT_TRUE(consumed.allOnMainThread);
    EXPECT_FALSE(consumed.error);
    EXPECT_EQ(terminations.snapshot(), std::vector{EventStreamTermination::finished});
}

// The values buffered before the error come first; the error comes once, and then the end.
TEST(EventStreamTests, FinishingWithAnErrorRethrowsItAtNextAfterTheBufferedValues) {
    auto [stream, continuation] = EventStream<int>::make();
    continuation.yield(1);
    continuation.yield(2);
    continuation.finish(std::make_exception_ptr(GenerationFailed("worker died")));
    continuation.finish();  // a second end changes nothing
    const auto [values, failed, afterwards] =
        runToCompletion([&consumer = stream]() -> QCoro::Task<std::tuple<std::vector<int>, bool, std::optional<int>>> {
            std::vector<int> seen;
            bool threw = false;
            try {
                while (auto value = co_await consumer.next()) seen.push_back(*value);
            } catch (const GenerationFailed&) {
                threw = true;
            }
            // The calls to next() give 1, then 2, then the error; this fourth one must give an
            // empty optional instead of throwing again.
            co_return std::tuple{seen, threw, co_await consumer.next()};
        });
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
    EXPECT_TRUE(failed);
    EXPECT_EQ(afterwards, std::nullopt);
}

TEST(EventStreamTests, DroppingTheConsumerReportsCancelledOnceAndRefusesLaterValues) {
    TerminationLog terminations;
    std::optional<EventStream<int>::Continuation> producer;
    {
        auto [stream, continuation] = EventStream<int>::make();
        terminations.watch(continuation);
        // This copy outlives the block, so leaving the block takes away the consumer but not the
        // last producer.
        producer = continuation;
        continuation.yield(1);
    }
    EXPECT_EQ(terminations.snapshot(), std::vector{EventStreamTermination::cancelled});
    EXPECT_FALSE(producer->yield(2));
    producer->finish();
    // Losing the last producer would be an end of its own, but this stream has already ended, so
    // the log keeps its single entry.
    producer.reset();
    EXPECT_EQ(terminations.snapshot(), std::vector{EventStreamTermination::cancelled});

    // A handler installed after the end learns it at once.
    std::vector<EventStreamTermination> late;
    auto [stream, continuation] = EventStream<int>::make();
    continuation.finish();
    continuation.setOnTermination([&](EventStreamTermination how) { late.push_back(how); });
    EXPECT_EQ(late, std::vector{EventStreamTermination::finished});
}

TEST(EventStreamTests, CancellingTheConsumersTaskEndsItsWaitAndTheStream) {
    TerminationLog terminations;
    auto [stream, continuation] = EventStream<int>::make();
    terminations.watch(continuation);
    bool cancelled = false;
    // The body reaches the consumer through the lambda's capture, so the lambda has to live as
    // long as the coroutine. Holding the stream by shared pointer keeps the lambda copyable
    // whether or not the stream is.
    const AsyncTask task = AsyncTask::start([&, consumer = std::make_shared<EventStream<int>>(std::move(stream))]() -> QCoro::Task<void> {
        try {
            co_await consumer->next();
        } catch (const TaskCancelled&) {
            cancelled = true;
        }
    });
    // start() has already run the body into next(), and nothing was yielded, so the cancellation
    // meets a wait in progress.
    task.cancel();
    ASSERT_TRUE(spinUntil([&] { return task.isFinished(); }, 2s));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(terminations.snapshot(), std::vector{EventStreamTermination::cancelled});
    EXPECT_FALSE(continuation.yield(1));
}

// A producer that vanished unfinished must not leave its consumer waiting for ever.
TEST(EventStreamTests, AProducerDroppedUnfinishedEndsTheStreamWithAnError) {
    auto [stream, continuation] = EventStream<int>::make();
    // The thread's copy is the last one: it goes when the thread ends, while the consumer waits.
    std::thread producer([last = std::move(continuation)] {
        std::this_thread::sleep_for(10ms);
        last.yield(4);
    });
    const Consumed consumed = runToCompletion([&consumer = stream] { return consumeAll(std::move(consumer)); });
    producer.join();
    EXPECT_EQ(consumed.values, std::vector{4});
    // Stops the test if there is no error, because rethrowing a null exception pointer is
    // undefined.
    ASSERT_TRUE(consumed.error);
    EXPECT_THROW(std::rethrow_exception(consumed.error), EventStreamAbandoned);
}

}  // namespace ploven::eventStreamTests
