/*
 * Checks what a ServiceTaskExecutor does with more work than it can hold, and with a task that
 * gives up the last reference to it. Gate blocks submitted work on the threads running it, so the
 * first test acts on a known state rather than on timing. That test waits until the work is
 * running, fills the queue, then opens the gate and counts the threads used.
 */
#include "PLOVENDORUravuza/Service/ServiceTaskExecutor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace ploven::serviceTaskExecutorTests {

namespace {

// Work that holds its thread until the gate opens, and tells which thread ran it.
class Gate {
public:
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // The function keeps a bare pointer to the gate, so the gate must outlive it. It counts itself
    // as running before it blocks, which lets waitFor see work that is still held.
    std::function<void()> work() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++running_;
            threads_.insert(std::this_thread::get_id());
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            ++finished_;
            changed_.notify_all();
        };
    }
    // Both counts are running totals that never go down, and the wait ends at or above them.
    void waitFor(int running, int finished = 0) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return running_ >= running && finished_ >= finished; });
    }
    std::size_t threadCount() {
        const std::lock_guard lock(mutex_);
        return threads_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int running_ = 0;
    int finished_ = 0;
    std::set<std::thread::id> threads_;
};

TEST(ServiceTaskExecutorTests, WorkBeyondTheThreadsWaitsAndBeyondTheQueueIsRefused) {
    ServiceTaskExecutor executor(2, 1);
    Gate gate;
    ASSERT_TRUE(executor.submit(gate.work()));
    ASSERT_TRUE(executor.submit(gate.work()));
    // With both pieces held on threads, the queue's one place is free: the third piece takes it
    // and the fourth finds none.
    gate.waitFor(2);
    EXPECT_TRUE(executor.submit(gate.work())) << "waits for a thread";
    EXPECT_FALSE(executor.submit(gate.work())) << "the queue is full";
    gate.open();
    gate.waitFor(3, 3);
    EXPECT_EQ(gate.threadCount(), 2u) << "the waiting work ran on a thread already started";
    // Free threads take new work again.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(executor.submit([&ran] { ran = true; }));
    while (!ran) std::this_thread::yield();
}

TEST(ServiceTaskExecutorTests, WorkThatDropsTheExecutorsLastOwnerFinishesOnItsThread) {
    auto executor = std::make_shared<ServiceTaskExecutor>(1, 1);
    std::promise<void> done;
    ServiceTaskExecutor* raw = executor.get();
    // The raw pointer makes the call because the shared one moves into the task.
    ASSERT_TRUE(raw->submit([owner = std::move(executor), &done]() mutable {
        owner.reset();
        done.set_value();
    }));
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace

}  // namespace ploven::serviceTaskExecutorTests
