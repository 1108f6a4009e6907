#pragma once

// The application's threads for blocking work that runs side by side (waits for processes, file
// copies, store writes, downloads): a bounded pool that main shuts down after the windows and
// models have gone, so that no such work runs while static objects are destroyed.

#include "PLOVENCore/Foundation/WorkerPool.hpp"

#include <chrono>
#include <functional>
#include <stdexcept>

namespace ploven {

// The failure of work submitted once the pool takes no more (the application is quitting).
class BlockingWorkRefused : public std::runtime_error {
public:
    BlockingWorkRefused();
};

WorkerPool& blockingWorkPool();

// Runs `work` on the pool; throws BlockingWorkRefused when the pool does not take it.
void startBlockingWork(std::function<void()> work);

// Shuts the pool down when it goes: declared in main before what starts blocking work, so that it
// goes after it. Work still running after `deadline` is logged and the process ends at once.
class BlockingWorkPoolShutdown {
public:
    static constexpr std::chrono::seconds deadline{30};

    BlockingWorkPoolShutdown() = default;
    ~BlockingWorkPoolShutdown();
    BlockingWorkPoolShutdown(const BlockingWorkPoolShutdown&) = delete;
    BlockingWorkPoolShutdown& operator=(const BlockingWorkPoolShutdown&) = delete;
};

}  // namespace ploven
