#include "PLOVENFaldimere/Foundation/BlockingWorkPool.hpp"

#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"

#include <utility>

namespace ploven {

namespace {

// Beyond what runs at once (long work included: downloads, recordings); more waits for a thread.
constexpr std::size_t blockingWorkThreads = 64;

}  // namespace

BlockingWorkRefused::BlockingWorkRefused() : std::runtime_error("The application is quitting.") {}

WorkerPool& blockingWorkPool() {
    // Never destroyed: main shuts it down, and threads that outlive a test process only wait.
    static WorkerPool* const pool = new WorkerPool(blockingWorkThreads, WorkerPool::unboundedWaiting);
    return *pool;
}

void startBlockingWork(std::function<void()> work) {
    if (!blockingWorkPool().submit(std::move(work))) throw BlockingWorkRefused();
}

BlockingWorkPoolShutdown::~BlockingWorkPoolShutdown() {
    shutdownBeforeExit(blockingWorkPool(), deadline, *applicationLogger(taskLogCategory));
}

}  // namespace ploven
