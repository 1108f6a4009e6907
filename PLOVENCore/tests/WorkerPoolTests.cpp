#include "PLOVENCore/Foundation/WorkerPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace ploven::workerPoolTests {

namespace {

using namespace std::chrono_literals;

TEST(WorkerPoolTests, ShutdownRunsWhatWasSubmittedJoinsTheThreadsAndRefusesLaterWork) {
    WorkerPool pool(2, WorkerPool::unboundedWaiting);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished{0};
    // More work than threads: some of it still waits when the shutdown begins.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(pool.submit([released, &finished] {
            released.wait();
            std::this_thread::sleep_for(5ms);
            ++finished;
        }));
    }
    std::thread opener([&release] {
        std::this_thread::sleep_for(50ms);
        release.set_value();
    });
    EXPECT_TRUE(pool.shutdown());
    EXPECT_EQ(finished.load(), 6) << "the shutdown returned with work still running or dropped";
    EXPECT_FALSE(pool.submit([] {})) << "a pool shut down takes no more work";
    EXPECT_TRUE(pool.shutdown()) << "a second shutdown has nothing to wait for";
    opener.join();
}

// Blocked work on every thread, and more after it: no more than the limit ever runs at once, and the rest waits.
TEST(WorkerPoolTests, NoMoreWorkRunsAtOnceThanTheThreadLimit) {
    WorkerPool pool(2, WorkerPool::unboundedWaiting);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(pool.submit([&, released] {
            const int now = ++running;
            int most = mostAtOnce.load();
            while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
            }
            released.wait();
            --running;
            ++finished;
        }));
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (running.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // Long enough for threads started beyond the limit to reach their work.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(running.load(), 2);
    release.set_value();
    EXPECT_TRUE(pool.shutdown());
    EXPECT_EQ(mostAtOnce.load(), 2);
    EXPECT_EQ(finished.load(), 6);
}

// With the one thread busy, two items may wait: a third is refused and never runs, and the queue takes work
// again once the thread has drained it.
TEST(WorkerPoolTests, WorkBeyondTheWaitingLimitIsRefusedAndNeverRuns) {
    WorkerPool pool(1, 2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool.submit([released, &started, &ran] {
        started.set_value();
        released.wait();
        ++ran;
    }));
    started.get_future().wait();
    EXPECT_TRUE(pool.submit([&ran] { ++ran; }));
    EXPECT_TRUE(pool.submit([&ran] { ++ran; }));
    std::atomic<bool> refusedRan = false;
    EXPECT_FALSE(pool.submit([&refusedRan] { refusedRan = true; })) << "a third item waited beyond the limit";
    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ran.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(pool.submit([&ran] { ++ran; })) << "a drained queue takes work again";
    EXPECT_TRUE(pool.shutdown());
    EXPECT_EQ(ran.load(), 4);
    EXPECT_FALSE(refusedRan);
}

TEST(WorkerPoolTests, AShutdownWithADeadlineTellsThatWorkStillRuns) {
    auto pool = std::make_unique<WorkerPool>(1, 1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    std::atomic<bool> finished = false;
    ASSERT_TRUE(pool->submit([released, &started, &finished] {
        started.set_value();
        released.wait();
        std::this_thread::sleep_for(20ms);
        finished = true;
    }));
    started.get_future().wait();
    EXPECT_FALSE(pool->shutdown(20ms));
    // The destruction still waits for the work left running.
    release.set_value();
    pool.reset();
    EXPECT_TRUE(finished);
}

TEST(WorkerPoolTests, WorkThatDropsThePoolsLastOwnerFinishesOnItsThread) {
    auto pool = std::make_shared<WorkerPool>(2, 2);
    // A second thread that the destruction on the first one joins.
    ASSERT_TRUE(pool->submit([] { std::this_thread::sleep_for(10ms); }));
    std::promise<void> done;
    WorkerPool* raw = pool.get();
    ASSERT_TRUE(raw->submit([owner = std::move(pool), &done]() mutable {
        owner.reset();
        done.set_value();
    }));
    EXPECT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
}

}  // namespace

}  // namespace ploven::workerPoolTests
