#include "Libraries/Tensor/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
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

// Each phase writes one value per index from whichever thread takes the chunk, and the next phase checks every
// value of the one before: a phase that returned before all its chunks were done shows as a stale value, and so
// does a chunk run twice or not at all (checked after the region). Some
// rounds start after a pause long enough for the workers to sleep, and one thread of each round arrives late, so
// that the others take its chunks.
TEST(ThreadPoolTests, RegionPhasesReturnOnlyOnceEveryChunkIsDone) {
    constexpr std::size_t size = 1000;
    constexpr std::size_t phases = ThreadPool::Region::maxPhases;
    struct State {
        ThreadPool pool{4};
        std::vector<std::atomic<std::size_t>> values = std::vector<std::atomic<std::size_t>>(size);
        std::atomic<int> stale{0};
        std::atomic<int> late{0};
        std::mutex mutex;
        std::set<std::thread::id> threadIds;
    };
    const auto state = std::make_shared<State>();
    ASSERT_TRUE(finishesWithin(30s, [state] {
        // On a loaded machine the caller can take every chunk before a worker is scheduled: rounds go on
        // until a worker took part, so the check runs against concurrent phases.
        const auto started = std::chrono::steady_clock::now();
        const auto workersSeen = [&] {
            std::lock_guard lock(state->mutex);
            return state->threadIds.size() > 1;
        };
        for (std::size_t round = 0;
             round < 20 || (!workersSeen() && std::chrono::steady_clock::now() - started < 10s); ++round) {
            if (round % 5 == 4) {
                std::this_thread::sleep_for(2ms);
            }
            state->pool.parallelRegion([&](ThreadPool::Region& region) {
                EXPECT_EQ(region.count(), std::size_t{4});
                {
                    std::lock_guard lock(state->mutex);
                    state->threadIds.insert(std::this_thread::get_id());
                }
                if (state->late.fetch_add(1) == 1) {
                    std::this_thread::sleep_for(1ms);
                }
                for (std::size_t phase = 0; phase < phases; ++phase) {
                    const std::size_t stamp = round * phases + phase;
                    region.forEach(size, 7, [&](std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i < end; ++i) {
                            if (phase > 0 && state->values[i].load(std::memory_order_relaxed) != stamp - 1) {
                                ++state->stale;
                            }
                            state->values[i].store(stamp, std::memory_order_relaxed);
                        }
                    });
                }
            });
            state->late = 0;
            for (const auto& value : state->values) {
                if (value.load() != round * phases + phases - 1) ++state->stale;
            }
        }
    }));
    EXPECT_EQ(state->stale.load(), 0);
    EXPECT_GT(state->threadIds.size(), 1u);
}

// Each thread starts at the front of its own contiguous share of a phase: with every thread held in its first
// chunk until all four have one, the first chunks are the fronts of the four shares, not the first four chunks.
TEST(ThreadPoolTests, RegionThreadsStartAtTheFrontOfTheirOwnShare) {
    const auto pool = std::make_shared<ThreadPool>(4);
    ASSERT_TRUE(finishesWithin(30s, [pool] {
        std::mutex mutex;
        std::condition_variable allStarted;
        std::map<std::thread::id, std::size_t> firstChunks;
        pool->parallelRegion([&](ThreadPool::Region& region) {
            region.forEach(16, 2, [&](std::size_t begin, std::size_t) {
                std::unique_lock lock(mutex);
                if (firstChunks.emplace(std::this_thread::get_id(), begin / 2).second) {
                    allStarted.notify_all();
                    allStarted.wait_for(lock, 20s, [&] { return firstChunks.size() == 4; });
                }
            });
        });
        std::set<std::size_t> chunks;
        for (const auto& [thread, chunk] : firstChunks) chunks.insert(chunk);
        EXPECT_EQ(chunks, (std::set<std::size_t>{0, 2, 4, 6}));
    }));
}

// A chunk that throws must not leave the other threads waiting for its phase.
TEST(ThreadPoolTests, AnExceptionInARegionReachesTheCallerAndReleasesTheOtherThreads) {
    const auto pool = std::make_shared<ThreadPool>(4);
    ASSERT_TRUE(finishesWithin(10s, [pool] {
        for (std::size_t thrower = 0; thrower < 8; thrower += 3) {
            EXPECT_THROW(pool->parallelRegion([thrower](ThreadPool::Region& region) {
                region.forEach(8, 1, [](std::size_t, std::size_t) {});
                region.forEach(8, 1, [thrower](std::size_t begin, std::size_t) {
                    if (begin == thrower) throw std::runtime_error("chunk failed");
                });
                region.forEach(8, 1, [](std::size_t, std::size_t) {});
            }),
                         std::runtime_error);
        }
        // The pool still runs whole regions afterwards.
        std::atomic<int> chunks{0};
        pool->parallelRegion([&](ThreadPool::Region& region) {
            region.forEach(100, 1, [&](std::size_t, std::size_t) { ++chunks; });
        });
        EXPECT_EQ(chunks.load(), 100);
        // So many phases are refused rather than counted wrong.
        EXPECT_THROW(pool->parallelRegion([](ThreadPool::Region& region) {
            for (std::size_t i = 0; i <= ThreadPool::Region::maxPhases; ++i) region.forEach(1, 1, [](auto, auto) {});
        }),
                     std::logic_error);
    }));
}

// Inside a chunk, inside a region, and while another caller's region holds the workers, a region is the calling
// thread alone, and still runs every chunk of every phase.
TEST(ThreadPoolTests, RegionsThatCannotHaveTheWorkersRunOnTheCallerAlone) {
    const auto pool = std::make_shared<ThreadPool>(3);
    ASSERT_TRUE(finishesWithin(10s, [pool] {
        std::atomic<int> alone{0}, covered{0};
        const auto nested = [&] {
            pool->parallelRegion([&](ThreadPool::Region& inner) {
                const auto caller = std::this_thread::get_id();
                inner.forEach(10, 3, [&](std::size_t begin, std::size_t end) {
                    EXPECT_EQ(std::this_thread::get_id(), caller);
                    covered += static_cast<int>(end - begin);
                });
                if (inner.count() == 1) ++alone;
            });
        };
        pool->parallelFor(3, 1, [&](std::size_t, std::size_t) { nested(); });
        pool->parallelRegion([&](ThreadPool::Region& region) {
            region.forEach(3, 1, [&](std::size_t, std::size_t) { nested(); });
        });
        EXPECT_EQ(alone.load(), 6);
        EXPECT_EQ(covered.load(), 60);

        // Two callers at once: both finish, every chunk once.
        std::atomic<int> chunks{0};
        const auto caller = [&] {
            for (int i = 0; i < 200; ++i) {
                pool->parallelRegion([&](ThreadPool::Region& region) {
                    region.forEach(10, 1, [&](std::size_t, std::size_t) { ++chunks; });
                    region.forEach(10, 4, [&](std::size_t begin, std::size_t end) {
                        chunks += static_cast<int>(end - begin);
                    });
                });
            }
        };
        std::thread other(caller);
        caller();
        other.join();
        EXPECT_EQ(chunks.load(), 2 * 200 * 20);
    }));
}

} // namespace
} // namespace tensor::thread_pool_tests
