#include "PLOVENFaldimere/Foundation/BackgroundSerialQueue.hpp"

namespace ploven {

BackgroundSerialQueue::BackgroundSerialQueue() : thread_([this] { drain(); }) {}

BackgroundSerialQueue::~BackgroundSerialQueue() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void BackgroundSerialQueue::submit(std::function<void()> work) {
    {
        const std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void BackgroundSerialQueue::drain() {
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty()) return;
            next = std::move(work_.front());
            work_.pop_front();
        }
        next();
    }
}

}  // namespace ploven
