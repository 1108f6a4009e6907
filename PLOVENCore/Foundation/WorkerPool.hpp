#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace spdlog {
class logger;
}

namespace ploven {

// Runs submitted work on a bounded set of threads, started as work arrives and kept for later work.
// Work beyond the threads waits in a bounded queue; past that, after shutdown, or when no thread
// runs and none can be started, it is refused. The owner shuts the pool down before its process
// exits, so that no work runs while static objects are destroyed. Thread-safe.
class WorkerPool {
public:
    static constexpr std::size_t unboundedWaiting = static_cast<std::size_t>(-1);

    WorkerPool(std::size_t maximumThreads, std::size_t maximumWaiting);
    // Shuts down. Destroyed by its own work (which dropped its last owner), that thread leaves as
    // soon as the work returns.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False when the work was refused; it then never runs. The work must not throw.
    [[nodiscard]] bool submit(std::function<void()> work);

    // Refuses work from now on, lets the threads run what was submitted, and joins them. With a
    // deadline, false when work still runs when it passes: those threads are left to end by
    // themselves. Idempotent.
    bool shutdown(std::optional<std::chrono::milliseconds> deadline = std::nullopt);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::condition_variable threadEnded;
        std::deque<std::function<void()>> waiting;
        // Every thread started and not yet joined.
        std::vector<std::thread> threads;
        std::size_t serving = 0;
        std::size_t busy = 0;
        bool stopping = false;
    };
    static void serve(const std::shared_ptr<State>& state);
    // Queues `work` for a thread started for it; with the state's lock held.
    bool startThreadFor(std::function<void()> work, std::size_t free);

    const std::size_t maximumThreads_;
    const std::size_t maximumWaiting_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

// At a process's end: shuts `pool` down; when work still runs after `deadline`, says so in `log` and
// ends the process at once (status 1), before any static object is destroyed under that work.
void shutdownBeforeExit(WorkerPool& pool, std::chrono::milliseconds deadline, spdlog::logger& log);

}  // namespace ploven
