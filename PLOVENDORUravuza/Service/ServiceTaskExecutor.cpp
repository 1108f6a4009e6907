#include "PLOVENDORUravuza/Service/ServiceTaskExecutor.hpp"

#include <new>
#include <thread>
#include <utility>

namespace ploven {

ServiceTaskExecutor::Refusal::Refusal()
    : std::runtime_error("The runtime service is too busy to take another command.") {}

ServiceTaskExecutor::ServiceTaskExecutor(std::size_t maximumThreads, std::size_t maximumWaiting)
    : maximumThreads_(maximumThreads), maximumWaiting_(maximumWaiting) {}

ServiceTaskExecutor::~ServiceTaskExecutor() {
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->waiting);
    }
    state_->changed.notify_all();
}

bool ServiceTaskExecutor::submit(std::function<void()> work) {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) return false;
    // Threads not running work (idle or still starting) each take one waiting item.
    const std::size_t free = state_->threads - state_->busy;
    // Out of memory for the queue, the work is refused like work beyond it.
    try {
        if (state_->waiting.size() < free) {
            state_->waiting.push_back(std::move(work));
            lock.unlock();
            state_->changed.notify_one();
            return true;
        }
        if (state_->threads < maximumThreads_) return startThreadFor(std::move(work), free);
        if (state_->waiting.size() - free >= maximumWaiting_) return false;
        state_->waiting.push_back(std::move(work));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool ServiceTaskExecutor::startThreadFor(std::function<void()> work, std::size_t free) {
    state_->waiting.push_back(std::move(work));
    ++state_->threads;
    try {
        std::thread([state = state_] { serve(state); }).detach();
        return true;
    } catch (const std::exception&) {
        // No thread (`std::system_error`) or no memory for its start (`std::bad_alloc`).
        --state_->threads;
        // A running thread takes the work in its turn; with none, nothing ever would.
        if (state_->threads > 0 && state_->waiting.size() - free <= maximumWaiting_) return true;
        state_->waiting.pop_back();
        return false;
    }
}

void ServiceTaskExecutor::serve(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (true) {
        state->changed.wait(lock, [&] { return state->stopping || !state->waiting.empty(); });
        if (state->waiting.empty()) break;
        std::function<void()> work = std::move(state->waiting.front());
        state->waiting.pop_front();
        ++state->busy;
        lock.unlock();
        work();
        // Its captures may hold the executor's last owner: they go before the lock is taken again.
        work = nullptr;
        lock.lock();
        --state->busy;
    }
    --state->threads;
}

}  // namespace ploven
