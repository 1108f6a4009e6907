/*
 * Checks a reply that is answered at most once and awaited by a coroutine. await() hands the reply
 * to a starter function, which may answer on the spot, pass it to another thread or store it;
 * awaitStartingOnSuspend() puts the starter off until the waiter has suspended. The waiter then
 * gets the value, the given error, OneShotReplyDropped when no copy is left to answer, or
 * TaskCancelled when its task is cancelled.
 */
#include "PLOVENFaldimere/Foundation/MainThread.hpp"
#include "PLOVENFaldimere/Foundation/OneShotReply.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ploven::oneShotReplyTests {

using namespace std::chrono_literals;
using eventLoopTesting::runToCompletion;
using eventLoopTesting::spinUntil;

class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

TEST(OneShotReplyTests, AReplyResolvedOnAnotherThreadResumesTheWaiterOnTheMainThread) {
    // Declared outside the coroutine so that it can be joined after the run: destroying a thread
    // that is still joinable ends the process.
    std::thread resolver;
    const auto [value, onMainThread] = runToCompletion([&]() -> QCoro::Task<std::pair<std::string, bool>> {
        std::string answer = co_await OneShotReply<std::string>::await([&](OneShotReply<std::string> reply) {
            resolver = std::thread([reply] {
                std::this_thread::sleep_for(10ms);
                reply.resolve("ready");
            });
        });
        co_return std::pair{answer, QThread::currentThread() == QCoreApplication::instance()->thread()};
    });
    resolver.join();
    EXPECT_EQ(value, "ready");
    EXPECT_TRUE(onMainThread);
}

// Reply, transport error and time-out compete for one reply: the first answer wins, the others are
// refused, and an answer given before the waiter suspends is not lost.
TEST(OneShotReplyTests, TheFirstAnswerWinsAndLaterOnesAreRefused) {
    // Both flags start as true, so the checks for false pass only if the later answers were really
    // made and refused.
    bool laterResolve = true;
    bool laterFail = true;
    const int value = runToCompletion([&]() -> QCoro::Task<int> {
        co_return co_await OneShotReply<int>::await([&](OneShotReply<int> reply) {
            EXPECT_TRUE(reply.resolve(7));
            laterResolve = reply.resolve(8);
            laterFail = reply.fail(std::make_exception_ptr(ServiceError("late")));
        });
    });
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(laterResolve);
    EXPECT_FALSE(laterFail);
}

TEST(OneShotReplyTests, AFailureReachesTheWaiterWithItsOwnType) {
    // runToCompletion throws the coroutine's error on to its caller, so the type is checked after
    // its whole way from the resolving thread.
    EXPECT_THROW(runToCompletion([]() -> QCoro::Task<int> {
                     co_return co_await OneShotReply<int>::await([](OneShotReply<int> reply) {
                         std::thread([reply] { reply.fail(std::make_exception_ptr(ServiceError("refused"))); }).detach();
                     });
                 }),
                 ServiceError);
}

// Whoever held the reply went away without answering (a connection torn down, a table cleared).
TEST(OneShotReplyTests, DroppingEveryCopyOfAnUnansweredReplyFailsItsWaiter) {
    std::optional<OneShotReply<int>> stored;
    EXPECT_THROW(runToCompletion([&]() -> QCoro::Task<int> {
                     auto pending = OneShotReply<int>::await([&](OneShotReply<int> reply) {
                         stored = reply;
                         // Once joined, the thread's copy is gone and stored keeps the reply
                         // alive, so the waiter must not fail until the reset below.
                         std::thread([copy = std::move(reply)] {}).join();  // a copy dropped elsewhere changes nothing
                     });
                     postToMainThread([&] { stored.reset(); });
                     co_return co_await std::move(pending);
                 }),
                 OneShotReplyDropped);
}

TEST(OneShotReplyTests, CancellingTheWaiterEndsItsWaitAndALateAnswerIsHarmless) {
    std::optional<OneShotReply<int>> stored;
    bool cancelled = false;
    const AsyncTask task = AsyncTask::start([&]() -> QCoro::Task<void> {
        try {
            co_await OneShotReply<int>::await([&](OneShotReply<int> reply) { stored = reply; });
        } catch (const TaskCancelled&) {
            cancelled = true;
        }
    });
    task.cancel();
    ASSERT_TRUE(spinUntil([&] { return task.isFinished(); }, 2s));
    EXPECT_TRUE(cancelled);
    // The waiter has gone, so the answer has nobody to reach; the result is left unchecked because
    // only the absence of harm matters.
    stored->resolve(1);
    stored.reset();
    // Turns the loop a little longer, so that anything the late answer may have queued runs inside
    // this test.
    eventLoopTesting::spinFor(5ms);
}

// The reply of work started only once the waiter has suspended (blocking work on a warm pool thread
// may answer at once): the waiter resumes from the event loop, after its starter's own next steps.
TEST(OneShotReplyTests, AReplyAnsweredAsItsWorkStartsResumesTheWaiterOnlyFromTheEventLoop) {
    std::vector<std::string> order;
    const int value = runToCompletion([&]() -> QCoro::Task<int> {
        const auto wait = [&]() -> QCoro::Task<int> {
            // The starter answers on the waiter's own thread during the suspension, the earliest
            // moment possible. Resuming directly from resolve() would record "waiter resumed"
            // before wait() had even returned.
            const int answer = co_await OneShotReply<int>::awaitStartingOnSuspend(
                [](const OneShotReply<int>& reply) { reply.resolve(7); });
            order.emplace_back("waiter resumed");
            co_return answer;
        };
        auto waiter = wait();
        order.emplace_back("starter went on");
        co_return co_await std::move(waiter);
    });
    EXPECT_EQ(value, 7);
    EXPECT_EQ(order, (std::vector<std::string>{"starter went on", "waiter resumed"}));

    // An exception thrown by the starter itself must reach the waiter as a failure of its reply,
    // with its type kept.
    EXPECT_THROW(runToCompletion([]() -> QCoro::Task<int> {
                     co_return co_await OneShotReply<int>::awaitStartingOnSuspend(
                         [](const OneShotReply<int>&) { throw ServiceError("refused"); });
                 }),
                 ServiceError);
}

// Work whose caller is cancelled before it awaits still starts (a store write must not be lost).
TEST(OneShotReplyTests, WorkStartedOnSuspendStillStartsWhenItsWaiterIsAlreadyCancelled) {
    bool started = false;
    bool cancelled = false;
    const AsyncTask task = AsyncTask::start([&]() -> QCoro::Task<void> {
        try {
            // The cancellation ends this hour-long sleep, and swallowing the exception lets the
            // body go on inside a task that is already cancelled, which is the state the next
            // await needs.
            co_await sleepFor(1h);
        } catch (const TaskCancelled&) {
        }
        try {
            // The starter runs and even answers with 1, yet the await ends with TaskCancelled:
            // cancellation takes away the caller's result, not the work.
            co_await OneShotReply<int>::awaitStartingOnSuspend([&](const OneShotReply<int>& reply) {
                started = true;
                reply.resolve(1);
            });
        } catch (const TaskCancelled&) {
            cancelled = true;
        }
    });
    task.cancel();
    ASSERT_TRUE(spinUntil([&] { return task.isFinished(); }, 2s));
    EXPECT_TRUE(started);
    EXPECT_TRUE(cancelled);
}

}  // namespace ploven::oneShotReplyTests
