/*
 * Feeds pressure events through a queue to a single worker thread, which turns each into an
 * admission level and acts on it. deliver() appends under the mutex and wakes run(), which takes
 * events from the front and calls apply() with the mutex released. The mutex guards the queue and
 * the flags applying_ and stopping_, so new events can be queued while a slow unload is under way.
 */
#include "PLOVENDORUravuza/Service/MemoryPressureResponder.hpp"

#include "PLOVENCore/Foundation/Logging.hpp"

#include <utility>

namespace ploven {

MemoryPressureResponder::MemoryPressureResponder(std::shared_ptr<LocalRequestAdmissionScheduler> scheduler,
                                                 std::shared_ptr<MLXRuntimeEngine> engine,
                                                 std::shared_ptr<LocalMemorySafetyManager> memoryManager)
    : scheduler_(std::move(scheduler)), engine_(std::move(engine)), memoryManager_(std::move(memoryManager)) {
    // Started in the body, once the other members are initialised, because run() uses the mutex,
    // queue and flags at once.
    thread_ = std::thread([this] { run(); });
}

MemoryPressureResponder::~MemoryPressureResponder() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

LocalMemoryPressure MemoryPressureResponder::pressure(MemoryPressureEvent event) {
    switch (event) {
        case MemoryPressureEvent::critical: return LocalMemoryPressure::critical;
        case MemoryPressureEvent::warning: return LocalMemoryPressure::high;
        case MemoryPressureEvent::normal: break;
    }
    return LocalMemoryPressure::normal;
}

void MemoryPressureResponder::deliver(MemoryPressureEvent event) {
    {
        const std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    changed_.notify_all();
}

std::size_t MemoryPressureResponder::pendingEvents() const {
    const std::lock_guard lock(mutex_);
    return events_.size() + (applying_ ? 1 : 0);
}

void MemoryPressureResponder::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !events_.empty(); });
        if (stopping_) return;
        const MemoryPressureEvent event = events_.front();
        events_.pop_front();
        // Set under the same lock as the pop, so pendingEvents() never misses the event in hand:
        // with three delivered and the first being applied it answers 2 + 1 = 3.
        applying_ = true;
        lock.unlock();
        apply(pressure(event));
        lock.lock();
        applying_ = false;
    }
}

void MemoryPressureResponder::apply(LocalMemoryPressure level) {
    try {
        scheduler_->setPressureAndReevaluate(level);
    } catch (...) {
        // The level is set before re-evaluation; a failed pass leaves the queues for the next trigger.
        logIgnoredFailure(*logger(serviceLogSubsystem, "RequestAdmission"), "Re-evaluating the queues under pressure", spdlog::level::warn);
    }
    // Reached even when the re-evaluation threw. A model's commitment is released only after the
    // engine has named that model.
    for (const ModelIdentity& identity : engine_->unloadEligibleIdleModels(level)) {
        memoryManager_->releaseCommitment(identity.modelID);
    }
}

}  // namespace ploven
