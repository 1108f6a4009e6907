/*
 * Runs coroutines as tasks on the test's event loop and checks when they start, resume, finish and
 * stop on cancellation. A task's body runs inside start() up to its first suspension; from there
 * it moves on only while the test turns the loop through spinUntil or runToCompletion.
 * Cancellation reaches the body as TaskCancelled thrown from an await, which the bodies catch and
 * note in a record that the test compares afterwards.
 */
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ploven::asyncTaskTests {

using namespace std::chrono_literals;
using eventLoopTesting::runToCompletion;
using eventLoopTesting::spinUntil;

// What one task did, in order.
struct Trace {
    std::vector<std::string> steps;
    bool ended = false;
};

// The trace is held by reference, so it must outlive the task. Both a full sleep and a cancelled
// one reach the last line; another exception would leave ended false.
QCoro::Task<void> sleepAndRecord(Trace& trace, std::chrono::milliseconds duration) {
    trace.steps.push_back("before");
    try {
        co_await sleepFor(duration);
        trace.steps.push_back("after");
    } catch (const TaskCancelled&) {
        trace.steps.push_back("cancelled");
    }
    trace.ended = true;
}

TEST(AsyncTaskTests, StartRunsTheBodyUpToItsFirstSuspensionBeforeReturning) {
    Trace trace;
    const AsyncTask task = AsyncTask::start([&] { return sleepAndRecord(trace, 1ms); });
    // The loop has not turned since start(), so this step can only have been recorded inside that
    // call.
    EXPECT_EQ(trace.steps, std::vector<std::string>{"before"});
    EXPECT_FALSE(task.isFinished());
    ASSERT_TRUE(spinUntil([&] { return task.isFinished(); }));
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"before", "after"}));
}

TEST(AsyncTaskTests, SleepWaitsAtLeastItsDurationAndResumesOnTheMainThread) {
    const auto started = std::chrono::steady_clock::now();
    const bool onMainThread = runToCompletion([]() -> QCoro::Task<bool> {
        co_await sleepFor(30ms);
        co_return QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    // Only the lower bound is checked, as a busy machine may stretch the sleep.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
    EXPECT_TRUE(onMainThread);
}

// A cancelled sleep of a minute ends on the next turns of the loop, well inside the guard.
TEST(AsyncTaskTests, CancellingEndsAPendingSleepAtOnce) {
    for (const bool fromAnotherThread : {false, true}) {
        Trace trace;
        const AsyncTask task = AsyncTask::start([&] { return sleepAndRecord(trace, 60s); });
        if (fromAnotherThread) {
            // Joining at once means the request has been made before the checks below, as in the
            // direct case.
            std::thread([&] { task.cancel(); }).join();
        } else {
            task.cancel();
        }
        EXPECT_TRUE(task.isCancelled());
        ASSERT_TRUE(spinUntil([&] { return trace.ended; }, 2s)) << fromAnotherThread;
        EXPECT_EQ(trace.steps, (std::vector<std::string>{"before", "cancelled"})) << fromAnotherThread;
        // The body sets ended before its coroutine returns, so the end of the task is waited for
        // separately.
        EXPECT_TRUE(spinUntil([&] { return task.isFinished(); }));
    }
}

// Every later await of a cancelled task, nested coroutines included, ends without suspending.
TEST(AsyncTaskTests, ACancelledTaskStaysCancelledThroughNestedCoroutines) {
    std::vector<std::string> seen;
    AsyncTask task;
    task = AsyncTask::start([&]() -> QCoro::Task<void> {
        // The body starts before start() has returned and been assigned to task. This sleep puts
        // the rest off to a later loop turn, when task refers to this very coroutine and can
        // cancel it.
        co_await sleepFor(1ms);
        task.cancel();
        seen.push_back(isCurrentTaskCancelled() ? "flagged" : "not flagged");
        try {
            throwIfCancelled();
        } catch (const TaskCancelled&) {
            seen.push_back("checked");
        }
        // The minute is far beyond the two-second guard below: a nested sleep that ignored the
        // cancellation would fail the test.
        auto nested = []() -> QCoro::Task<void> { co_await sleepFor(60s); };
        try {
            co_await nested();
        } catch (const TaskCancelled&) {
            seen.push_back("nested await ended");
        }
    });
    ASSERT_TRUE(spinUntil([&] { return task.isFinished(); }, 2s));
    EXPECT_EQ(seen, (std::vector<std::string>{"flagged", "checked", "nested await ended"}));
    EXPECT_FALSE(isCurrentTaskCancelled()) << "outside every task";
}

// Cancelling one task leaves another that sleeps at the same time alone.
TEST(AsyncTaskTests, CancellationBelongsToOneTask) {
    Trace cancelled;
    Trace kept;
    const AsyncTask first = AsyncTask::start([&] { return sleepAndRecord(cancelled, 60s); });
    const AsyncTask second = AsyncTask::start([&] { return sleepAndRecord(kept, 20ms); });
    // Both sleeps are already pending here, so a cancellation that spread would leave "cancelled"
    // as the last step of kept too.
    first.cancel();
    ASSERT_TRUE(spinUntil([&] { return cancelled.ended && kept.ended; }, 2s));
    EXPECT_EQ(cancelled.steps.back(), "cancelled");
    EXPECT_EQ(kept.steps.back(), "after");
}

TEST(AsyncTaskTests, AnErrorEndsTheTaskAndAnEmptyHandleIsFinished) {
    const AsyncTask failing = AsyncTask::start([]() -> QCoro::Task<void> {
        co_await sleepFor(1ms);
        throw std::runtime_error("broken");
    });
    EXPECT_TRUE(spinUntil([&] { return failing.isFinished(); }));

    const AsyncTask none;
    // With no task behind the handle, cancelling does nothing and is not remembered: the handle
    // still reports itself as not cancelled.
    none.cancel();
    EXPECT_TRUE(none.isFinished());
    EXPECT_FALSE(none.isCancelled());
}

}  // namespace ploven::asyncTaskTests
