#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace ploven {

// Runs the service's commands on a bounded set of threads, started as work arrives and kept for
// later work. Work beyond the threads waits in a bounded queue; past that, or when no thread runs
// and none can be started, it is refused and the caller answers the command with the refusal.
// Thread-safe. The threads are not joined: work may end by dropping the executor's last owner.
class ServiceTaskExecutor {
public:
    static constexpr std::size_t defaultMaximumThreads = 128;
    static constexpr std::size_t defaultMaximumWaiting = 1024;

    // What a refused command is answered with.
    class Refusal : public std::runtime_error {
    public:
        Refusal();
    };

    explicit ServiceTaskExecutor(std::size_t maximumThreads = defaultMaximumThreads,
                                 std::size_t maximumWaiting = defaultMaximumWaiting);
    // Work that has not started is dropped; running work finishes on its thread.
    ~ServiceTaskExecutor();
    ServiceTaskExecutor(const ServiceTaskExecutor&) = delete;
    ServiceTaskExecutor& operator=(const ServiceTaskExecutor&) = delete;

    // False when the work was refused; it then never runs. The work must not throw.
    [[nodiscard]] bool submit(std::function<void()> work);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> waiting;
        std::size_t threads = 0;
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

}  // namespace ploven
