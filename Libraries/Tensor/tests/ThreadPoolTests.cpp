#include "Libraries/Tensor/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tensor::thread_pool_tests {
namespace {

using namespace std::chrono_literals;

// Runs work on a thread of its own and waits for it at most `deadline`, so a deadlock fails the test instead
// of hanging it. A thread that misses the deadline is left behind: work must own everything it touches.
::testing::AssertionResult finishesWithin(std::chrono::seconds deadline, std::function<void()> work) {
    std::packaged_task<void()> task(std::move(work));
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(deadline) != std::future_status::ready) {
        runner.detach();
        return ::testing::AssertionFailure() << "still running after " << deadline.count() << " s";
    }
    runner.join();
    done.get();
    return ::testing::AssertionSuccess();
}

// Blocks until `count` threads have arrived; each arriving thread holds its chunk until then.
void arriveAndWait(std::atomic<std::size_t>& arrived, std::size_t count) {
    ++arrived;
    while (arrived.load() < count) {
        std::this_thread::yield();
    }
}

// The first chunk of every thread's share waits for all threads, so the caller and each worker are inside a
// chunk of the outer loop when they start the inner one.
TEST(ThreadPoolTests, NestedLoopsFromTheCallersAndTheWorkersChunksRunInline) {
    constexpr std::size_t threads = 4;
    constexpr std::size_t outer = 16; // one chunk of one index each, four per thread's share
    constexpr std::size_t inner = 100;
    struct State {
        ThreadPool pool{threads};
        std::atomic<std::size_t> arrived{0};
        std::vector<std::atomic<int>> hits = std::vector<std::atomic<int>>(outer * inner);
        std::mutex mutex;
        std::set<std::thread::id> nestingThreads;
        std::thread::id caller;
    };
    const auto state = std::make_shared<State>();
    ASSERT_TRUE(finishesWithin(10s, [state] {
        state->caller = std::this_thread::get_id();
        state->pool.parallelFor(outer, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t o = begin; o < end; ++o) {
                if (o % (outer / threads) == 0) {
                    arriveAndWait(state->arrived, threads);
                }
                state->pool.parallelFor(inner, 1, [&](std::size_t b, std::size_t e) {
                    for (std::size_t i = b; i < e; ++i) state->hits[o * inner + i]++;
                });
                std::lock_guard lock(state->mutex);
                state->nestingThreads.insert(std::this_thread::get_id());
            }
        });
    }));
    for (std::size_t i = 0; i < state->hits.size(); ++i) {
        ASSERT_EQ(state->hits[i].load(), 1) << "index " << i;
    }
    EXPECT_EQ(state->nestingThreads.size(), threads);
    EXPECT_EQ(state->nestingThreads.count(state->caller), 1u);
}

// Each caller's chunks wait until the other caller's job has started, which only works if the two jobs are
// in flight on the pool at the same time.
TEST(ThreadPoolTests, JobsOfTwoCallersRunAtTheSameTime) {
    struct State {
        ThreadPool pool{4};
        std::atomic<bool> started[2] = {false, false};
        std::vector<std::atomic<int>> hits[2] = {std::vector<std::atomic<int>>(1000),
                                                 std::vector<std::atomic<int>>(1000)};
    };
    const auto state = std::make_shared<State>();
    const auto job = [state](int self) {
        return [state, self] {
            state->pool.parallelFor(1000, 1, [&](std::size_t begin, std::size_t end) {
                state->started[self] = true;
                while (!state->started[1 - self].load()) {
                    std::this_thread::yield();
                }
                for (std::size_t i = begin; i < end; ++i) state->hits[self][i]++;
            });
        };
    };
    ASSERT_TRUE(finishesWithin(10s, [job] {
        std::thread other(job(1));
        job(0)();
        other.join();
    }));
    for (const auto& hits : state->hits) {
        for (std::size_t i = 0; i < hits.size(); ++i) {
            ASSERT_EQ(hits[i].load(), 1) << "index " << i;
        }
    }
}

// More callers than the pool keeps jobs in flight, each with many short jobs and one that throws: every job
// covers its indices once and only the throwing caller sees the error.
TEST(ThreadPoolTests, ManyCallersShareThePool) {
    constexpr int callers = 8;
    constexpr int jobs = 200;
    struct State {
        ThreadPool pool{4};
        std::vector<std::vector<std::atomic<int>>> hits;
        std::atomic<int> errors{0};
    };
    const auto state = std::make_shared<State>();
    for (int c = 0; c < callers; ++c) {
        state->hits.emplace_back(std::vector<std::atomic<int>>(257));
    }
    ASSERT_TRUE(finishesWithin(20s, [state] {
        std::vector<std::thread> threads;
        for (int c = 0; c < callers; ++c) {
            threads.emplace_back([state, c] {
                auto& hits = state->hits[static_cast<std::size_t>(c)];
                for (int j = 0; j < jobs; ++j) {
                    state->pool.parallelFor(hits.size(), 3, [&](std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i < end; ++i) hits[i]++;
                    });
                }
                try {
                    state->pool.parallelFor(100, 1, [c](std::size_t begin, std::size_t end) {
                        if (c == 0 && begin <= 50 && 50 < end) throw std::runtime_error("chunk failed");
                    });
                } catch (const std::runtime_error&) {
                    ++state->errors;
                }
            });
        }
        for (auto& thread : threads) thread.join();
    }));
    for (int c = 0; c < callers; ++c) {
        const auto& hits = state->hits[static_cast<std::size_t>(c)];
        for (std::size_t i = 0; i < hits.size(); ++i) {
            ASSERT_EQ(hits[i].load(), jobs) << "caller " << c << ", index " << i;
        }
    }
    EXPECT_EQ(state->errors.load(), 1);
}

} // namespace
} // namespace tensor::thread_pool_tests
