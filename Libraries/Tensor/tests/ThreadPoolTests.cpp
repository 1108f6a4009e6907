#include "Libraries/Tensor/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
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

// Each phase every thread writes its own entry, and after sync() reads everyone's: a barrier that let a thread
// through early shows as a stale entry. Many rounds, so that some of them find the workers asleep.
TEST(ThreadPoolTests, RegionThreadsSeeEachOthersWritesAfterEverySync) {
    constexpr std::size_t threads = 4;
    constexpr int phases = 50;
    struct State {
        ThreadPool pool{threads};
        std::vector<std::atomic<int>> entries = std::vector<std::atomic<int>>(threads);
        std::atomic<int> stale{0};
        std::mutex mutex;
        std::set<std::size_t> indices;
        std::set<std::thread::id> threadIds;
    };
    const auto state = std::make_shared<State>();
    ASSERT_TRUE(finishesWithin(20s, [state] {
        for (int round = 0; round < 20; ++round) {
            if (round % 5 == 4) {
                std::this_thread::sleep_for(2ms); // long enough for the workers to sleep
            }
            state->pool.parallelRegion([&](ThreadPool::Region& region) {
                EXPECT_EQ(region.count(), std::size_t{4});
                {
                    std::lock_guard lock(state->mutex);
                    state->indices.insert(region.index());
                    state->threadIds.insert(std::this_thread::get_id());
                }
                for (int phase = 0; phase < phases; ++phase) {
                    state->entries[region.index()].store(round * phases + phase, std::memory_order_relaxed);
                    region.sync();
                    for (const auto& entry : state->entries) {
                        if (entry.load(std::memory_order_relaxed) != round * phases + phase) ++state->stale;
                    }
                    region.sync();
                }
            });
        }
    }));
    EXPECT_EQ(state->stale.load(), 0);
    EXPECT_EQ(state->indices, (std::set<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(state->threadIds.size(), threads);
}

// A thread that throws must not leave the others waiting at the barrier for it.
TEST(ThreadPoolTests, AnExceptionInARegionReachesTheCallerAndReleasesTheOtherThreads) {
    const auto pool = std::make_shared<ThreadPool>(4);
    ASSERT_TRUE(finishesWithin(10s, [pool] {
        for (std::size_t thrower = 0; thrower < 4; ++thrower) {
            EXPECT_THROW(pool->parallelRegion([thrower](ThreadPool::Region& region) {
                region.sync();
                if (region.index() == thrower) throw std::runtime_error("phase failed");
                region.sync();
                region.sync();
            }),
                         std::runtime_error);
        }
        // The pool still runs whole regions afterwards.
        std::atomic<int> calls{0};
        pool->parallelRegion([&](ThreadPool::Region& region) {
            region.sync();
            ++calls;
        });
        EXPECT_EQ(calls.load(), 4);
    }));
}

// Inside a chunk, inside a region, and while another caller's region holds the workers, a region is the calling
// thread alone, so its syncs cannot wait for threads that are busy elsewhere.
TEST(ThreadPoolTests, RegionsThatCannotHaveTheWorkersRunOnTheCallerAlone) {
    const auto pool = std::make_shared<ThreadPool>(3);
    ASSERT_TRUE(finishesWithin(10s, [pool] {
        std::atomic<int> alone{0};
        const auto nested = [&] {
            pool->parallelRegion([&](ThreadPool::Region& inner) {
                inner.sync();
                if (inner.count() == 1 && inner.index() == 0) ++alone;
            });
        };
        pool->parallelFor(3, 1, [&](std::size_t, std::size_t) { nested(); });
        EXPECT_EQ(alone.load(), 3);
        alone = 0;
        pool->parallelRegion([&](ThreadPool::Region& region) {
            nested();
            region.sync();
        });
        EXPECT_EQ(alone.load(), 3);

        // Two callers at once: both finish, and each region's body runs as often as its count says.
        std::atomic<int> calls{0}, expected{0};
        const auto caller = [&] {
            for (int i = 0; i < 200; ++i) {
                pool->parallelRegion([&](ThreadPool::Region& region) {
                    region.sync();
                    ++calls;
                    if (region.index() == 0) expected += static_cast<int>(region.count());
                });
            }
        };
        std::thread other(caller);
        caller();
        other.join();
        EXPECT_EQ(calls.load(), expected.load());
    }));
}

// share() splits in whole units, the parts disjoint and covering the range, for any count.
TEST(ThreadPoolTests, RegionSharesCoverTheRangeInWholeUnits) {
    struct Case {
        std::size_t total, unit, threads;
    };
    for (const Case c : {Case{0, 1, 3}, Case{10, 1, 3}, Case{2048, 64, 3}, Case{100, 64, 4}, Case{7, 16, 2},
                         Case{3072, 64, 6}}) {
        ThreadPool pool(c.threads);
        std::vector<int> covered(c.total, 0);
        std::mutex mutex;
        pool.parallelRegion([&](ThreadPool::Region& region) {
            const auto [begin, end] = region.share(c.total, c.unit);
            std::lock_guard lock(mutex);
            EXPECT_LE(begin, end);
            if (end < c.total) {
                EXPECT_EQ(end % c.unit, 0u) << c.total << " in units of " << c.unit;
            }
            for (std::size_t i = begin; i < end; ++i) ++covered[i];
        });
        EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), static_cast<std::ptrdiff_t>(c.total))
            << c.total << " in units of " << c.unit << " over " << c.threads;
    }
}

} // namespace
} // namespace tensor::thread_pool_tests
