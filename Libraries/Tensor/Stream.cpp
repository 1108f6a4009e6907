/*
 * Runs submitted jobs one at a time, in order, on a thread owned by each stream. submit queues
 * under the mutex, run pops a job and executes it unlocked, and synchronize waits for the drain
 * and rethrows a kept failure. Streams from defaultStream and newStream live in one registry.
 */
#include "Libraries/Tensor/Stream.hpp"

#include <atomic>
#include <list>

namespace tensor {

// worker_ is the last member declared, so the mutex, queue and flags exist before run() touches
// them.
Stream::Stream(int index, Device device, ThreadPool& pool)
    : index_(index), device_(device), pool_(pool), worker_([this] { run(); }) {}

// Jobs still queued run before the join returns; an error nobody collected is dropped.
Stream::~Stream() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void Stream::submit(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    changed_.notify_all();
}

void Stream::synchronize() {
    std::unique_lock lock(mutex_);
    // The running job has already left the queue, so an empty queue alone does not mean idle.
    changed_.wait(lock, [&] { return queue_.empty() && !running_; });
    if (error_) {
        std::rethrow_exception(std::exchange(error_, nullptr));
    }
}

void Stream::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return; // stopping with nothing left
        }
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
        // Unlocked, so a job may submit more work; synchronizing its own stream would wait for
        // itself forever.
        lock.unlock();
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        running_ = false;
        if (failure && !error_) {
            error_ = failure;
        }
        changed_.notify_all();
    }
}

namespace {

struct StreamRegistry {
    std::mutex mutex;
    std::list<Stream> streams; // a list keeps references stable

    static StreamRegistry& shared() {
        // Never destroyed: stream threads must outlive arrays released during exit.
        static StreamRegistry* registry = new StreamRegistry;
        return *registry;
    }

    Stream& add(Device device) {
        std::lock_guard lock(mutex);
        // The size is read before insertion, so indices start at 0.
        return streams.emplace_back(static_cast<int>(streams.size()), device, ThreadPool::shared());
    }
};

} // namespace

Stream& defaultStream(Device device) {
    static Stream& stream = StreamRegistry::shared().add(device);
    return stream;
}

Stream& cpuStream() { return defaultStream(Device::cpu()); }

Stream& newStream(Device device) { return StreamRegistry::shared().add(device); }

void synchronize(Stream& stream) { stream.synchronize(); }

Stream& resolveStream(const StreamOrDevice& where) {
    if (const auto* stream = std::get_if<std::reference_wrapper<Stream>>(&where)) return stream->get();
    if (const auto* device = std::get_if<Device>(&where)) return defaultStream(*device);
    return defaultStream();
}

void asyncEval(const std::vector<Array>& arrays, Stream& stream) {
    // The copied vector outlives the caller's; a throw from eval surfaces in synchronize.
    stream.submit([arrays] { eval(arrays); });
}

} // namespace tensor
