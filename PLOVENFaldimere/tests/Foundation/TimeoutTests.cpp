/*
 * Runs coroutines under withTimeout and checks the three ways it can end: with the work's value,
 * with TaskTimedOut once the limit passes, or with TaskCancelled when the caller's own task is
 * cancelled. In the last two cases the work is cancelled too and sees TaskCancelled come out of
 * its sleep. The 60 s sleeps and limits are far longer than a run lasts, so a test ends in time
 * only if the cancellation gets through.
 */
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Foundation/Timeout.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace ploven::timeoutTests {

using namespace std::chrono_literals;
using eventLoopTesting::runToCompletion;
using eventLoopTesting::spinUntil;

TEST(TimeoutTests, WorkThatOutlastsTheLimitIsCancelledAndTimesOut) {
    std::vector<std::string> steps;
    EXPECT_THROW(runToCompletion([&]() -> QCoro::Task<int> {
                     co_return co_await withTimeout(20ms, [&]() -> QCoro::Task<int> {
                         try {
                             co_await sleepFor(60s);
                         } catch (const TaskCancelled&) {
                             steps.push_back("work cancelled");
                             // Rethrown so that the work ends as cancelled; swallowed here, it
                             // would let control reach the co_return below and yield a value. The
                             // caller still gets TaskTimedOut, not this exception.
                             throw;
                         }
                         co_return 1;
                     });
                 }, 2s),
                 TaskTimedOut);
    EXPECT_EQ(steps, std::vector<std::string>{"work cancelled"});
}

// After a time-out the caller's own task is not cancelled; after work that ended in time, the
// abandoned deadline cancels nothing.
TEST(TimeoutTests, TheCallerCarriesOnInItsOwnTaskAfterEitherOutcome) {
    const std::vector<std::string> steps = runToCompletion([]() -> QCoro::Task<std::vector<std::string>> {
        std::vector<std::string> seen;
        seen.push_back(std::to_string(co_await withTimeout(100ms, []() -> QCoro::Task<int> {
            co_await sleepFor(1ms);
            co_return 5;
        })));
        // The work took about 1 ms of its 100 ms limit. A deadline still in force would fire
        // during this sleep and keep the next step from being recorded.
        co_await sleepFor(120ms);  // past the first deadline
        seen.push_back("slept past the first deadline");
        try {
            co_await withTimeout(5ms, []() -> QCoro::Task<void> { co_await sleepFor(60s); });
        } catch (const TaskTimedOut&) {
            seen.push_back("timed out");
        }
        // Suspends once more after the time-out, so that a cancellation that had reached the
        // caller's task would show here or in the check below.
        co_await sleepFor(1ms);
        seen.push_back(isCurrentTaskCancelled() ? "caller cancelled" : "caller carries on");
        co_return seen;
    }, 3s);
    EXPECT_EQ(steps, (std::vector<std::string>{"5", "slept past the first deadline", "timed out", "caller carries on"}));
}

TEST(TimeoutTests, CancellingTheCallerCancelsTheWorkAndIsNoTimeout) {
    std::vector<std::string> steps;
    const AsyncTask task = AsyncTask::start([&]() -> QCoro::Task<void> {
        try {
            co_await withTimeout(60s, [&]() -> QCoro::Task<void> {
                try {
                    co_await sleepFor(60s);
                } catch (const TaskCancelled&) {
                    steps.push_back("work cancelled");
                    throw;
                }
            });
        } catch (const TaskCancelled&) {
            steps.push_back("caller cancelled");
        } catch (const TaskTimedOut&) {
            steps.push_back("timed out");
        }
    });
    // Comes before the loop is spun and far ahead of the 60 s limit, so the deadline cannot be
    // what ends the work.
    task.cancel();
    ASSERT_TRUE(spinUntil([&] { return task.isFinished(); }, 2s));
    // The work unwinds first and the caller after it, with the same TaskCancelled.
    EXPECT_EQ(steps, (std::vector<std::string>{"work cancelled", "caller cancelled"}));
}

}  // namespace ploven::timeoutTests
