#include "PLOVENCore/Foundation/WorkerPool.hpp"

#include <spdlog/logger.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <system_error>
#include <utility>

namespace ploven {

WorkerPool::WorkerPool(std::size_t maximumThreads, std::size_t maximumWaiting)
    : maximumThreads_(maximumThreads), maximumWaiting_(maximumWaiting) {}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::submit(std::function<void()> work) {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) return false;
    // Threads not running work (idle or still starting) each take one waiting item.
    const std::size_t free = state_->serving - state_->busy;
    // Out of memory for the queue, the work is refused like work beyond it.
    try {
        if (state_->waiting.size() < free) {
            state_->waiting.push_back(std::move(work));
            lock.unlock();
            state_->changed.notify_one();
            return true;
        }
        if (state_->serving < maximumThreads_) return startThreadFor(std::move(work), free);
        if (state_->waiting.size() - free >= maximumWaiting_) return false;
        state_->waiting.push_back(std::move(work));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool WorkerPool::startThreadFor(std::function<void()> work, std::size_t free) {
    state_->threads.reserve(state_->threads.size() + 1);
    state_->waiting.push_back(std::move(work));
    ++state_->serving;
    try {
        state_->threads.emplace_back([state = state_] { serve(state); });
        return true;
    } catch (const std::exception&) {
        // No thread was made (no resources for one, or no memory for its state).
        --state_->serving;
        // A running thread takes the work in its turn; with none, nothing ever would.
        if (state_->serving > 0 && state_->waiting.size() - free <= maximumWaiting_) return true;
        state_->waiting.pop_back();
        return false;
    }
}

bool WorkerPool::shutdown(std::optional<std::chrono::milliseconds> deadline) {
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(state_->mutex);
        state_->stopping = true;
        state_->changed.notify_all();
        const auto self = std::find_if(state_->threads.begin(), state_->threads.end(), [](const std::thread& thread) {
            return thread.get_id() == std::this_thread::get_id();
        });
        // Work of the pool's own that shuts it down cannot wait for its own thread.
        const std::size_t own = self == state_->threads.end() ? 0 : 1;
        const auto ended = [&] { return state_->serving <= own; };
        if (!deadline) {
            state_->threadEnded.wait(lock, ended);
        } else if (!state_->threadEnded.wait_for(lock, *deadline, ended)) {
            for (std::thread& thread : state_->threads) thread.detach();
            state_->threads.clear();
            return false;
        }
        threads.swap(state_->threads);
    }
    for (std::thread& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
    return true;
}

void WorkerPool::serve(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (true) {
        state->changed.wait(lock, [&] { return state->stopping || !state->waiting.empty(); });
        if (state->waiting.empty()) break;
        std::function<void()> work = std::move(state->waiting.front());
        state->waiting.pop_front();
        ++state->busy;
        lock.unlock();
        work();
        // Its captures may hold the pool's last owner: they go before the lock is taken again.
        work = nullptr;
        lock.lock();
        --state->busy;
    }
    --state->serving;
    state->threadEnded.notify_all();
}

void shutdownBeforeExit(WorkerPool& pool, std::chrono::milliseconds deadline, spdlog::logger& log) {
    if (pool.shutdown(deadline)) return;
    log.warn("Work still ran {} ms after the shutdown began; ending the process without cleanup", deadline.count());
    log.flush();
    std::_Exit(1);
}

}  // namespace ploven
