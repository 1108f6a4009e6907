/*
 * Sends several tasks through one SerialExecutor on the test's event loop and checks, from a
 * shared journal, that a queued operation starts only after the one before it has ended. A task
 * hands the executor a callable that makes a coroutine, so the operation's first journal entry is
 * written at its turn and not at its arrival. The tasks write to locals of the test by reference,
 * so both tests spin the loop until the results are in before they read them.
 */
#include "PLOVENFaldimere/Foundation/SerialExecutor.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::serialExecutorTests {

using namespace std::chrono_literals;
using eventLoopTesting::spinUntil;

// The operations' starts and ends, and how many ran at once.
struct Journal {
    std::vector<std::string> entries;
    int running = 0;
    int mostAtOnce = 0;
};

QCoro::Task<int> recordedOperation(Journal& journal, std::string name, std::chrono::milliseconds pause, int result) {
    journal.entries.push_back(name + " start");
    // The count rises before the suspension and falls after it, so two overlapping operations
    // would leave mostAtOnce at 2, while turns taken one by one never bring it past 1.
    journal.mostAtOnce = std::max(journal.mostAtOnce, ++journal.running);
    co_await sleepFor(pause);
    --journal.running;
    journal.entries.push_back(name + " end");
    co_return result;
}

// The first arrival suspends longest: a lock-free interleaving would end it last.
TEST(SerialExecutorTests, SuspendingOperationsRunOneAtATimeInOrderOfArrival) {
    SerialExecutor executor;
    Journal journal;
    std::vector<int> results;
    std::vector<AsyncTask> tasks;
    const std::vector<std::pair<std::string, std::chrono::milliseconds>> operations{{"a", 30ms}, {"b", 1ms}, {"c", 10ms}};
    for (size_t index = 0; index < operations.size(); ++index) {
        // index is copied because the loop variable moves on while the tasks are still suspended;
        // the captured references name locals declared outside the loop.
        tasks.push_back(AsyncTask::start([&, index]() -> QCoro::Task<void> {
            const auto& operation = operations[index];
            results.push_back(co_await executor.run(
                [&] { return recordedOperation(journal, operation.first, operation.second, int(index)); }));
        }));
    }
    ASSERT_TRUE(spinUntil([&] { return results.size() == operations.size(); }));
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"a start", "a end", "b start", "b end", "c start", "c end"}));
    EXPECT_EQ(journal.mostAtOnce, 1);
    EXPECT_EQ(results, (std::vector<int>{0, 1, 2}));
}

TEST(SerialExecutorTests, ACancelledWaiterNeverRunsAndAFailureFreesTheTurn) {
    SerialExecutor executor;
    Journal journal;
    std::vector<std::string> outcomes;
    auto runNamed = [&](std::string name, bool fails) {
        // name and fails are copied because they are gone once runNamed returns, long before the
        // task's sleep ends.
        return AsyncTask::start([&, name, fails]() -> QCoro::Task<void> {
            try {
                co_await executor.run([&]() -> QCoro::Task<int> {
                    const int value = co_await recordedOperation(journal, name, 5ms, 0);
                    // Thrown after recordedOperation has finished, so the journal still gets "a
                    // end" although the outcome is "a failed".
                    if (fails) throw std::runtime_error("refused");
                    co_return value;
                });
                outcomes.push_back(name + " done");
            } catch (const TaskCancelled&) {
                outcomes.push_back(name + " cancelled");
            } catch (const std::runtime_error&) {
                outcomes.push_back(name + " failed");
            }
        });
    };
    const AsyncTask first = runNamed("a", true);
    const AsyncTask second = runNamed("b", false);
    const AsyncTask third = runNamed("c", false);
    // The loop has not been spun since the starts, so a cannot have ended its 5 ms sleep and b has
    // not had its turn.
    second.cancel();
    ASSERT_TRUE(spinUntil([&] { return outcomes.size() == 3; }));
    // b's outcome comes first because a cancelled waiter leaves at once instead of waiting for a
    // to end.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"b cancelled", "a failed", "c done"}));
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"a start", "a end", "c start", "c end"}));
}

}  // namespace ploven::serialExecutorTests
