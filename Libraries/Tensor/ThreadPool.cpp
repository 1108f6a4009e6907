#include "Libraries/Tensor/ThreadPool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>

#include <sched.h>

namespace tensor {
namespace {

// Set while the thread runs a chunk of any pool's job: a parallelFor from there runs inline.
thread_local bool insideChunk = false;

// How long an idle worker, or a caller waiting for its workers, polls before blocking.
constexpr auto pollBeforeBlocking = std::chrono::microseconds(200);

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Polls `ready` until it holds or the polling time is over; the caller then blocks as usual.
template <class Ready>
void pollBriefly(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + pollBeforeBlocking;
    for (unsigned spins = 0; !ready(); ++spins) {
        cpuRelax();
        if (spins % 64 == 63 && std::chrono::steady_clock::now() >= until) return;
    }
}

} // namespace

// The chunks of a job are split into one contiguous share per thread. A thread works through its own share
// first and then helps with the others', so the same thread handles the same part of the data in consecutive
// jobs of one shape (and finds it in its own caches) while a late thread still cannot hold a job up.
struct alignas(64) ThreadPool::Share {
    std::atomic<std::size_t> next;
    std::size_t end;
};

// The meeting point of a region's threads. A thread that arrives last advances the phase; the others poll for
// that briefly and then sleep. Every flag and count is sequentially consistent, as in the pool.
struct ThreadPool::Barrier {
    explicit Barrier(std::size_t count) : count(count) {}

    // Thrown out of sync() in the other threads once one thread's body has thrown.
    struct Aborted {};

    void arriveAndWait() {
        const std::size_t current = phase.load();
        if (aborted.load()) {
            throw Aborted{};
        }
        if (arrived.fetch_add(1) + 1 == count) {
            arrived.store(0);
            phase.store(current + 1);
            wakeSleepers();
        } else {
            waitUntil([&] { return phase.load() != current || aborted.load(); });
        }
        if (aborted.load()) {
            throw Aborted{};
        }
    }

    void abort() {
        aborted.store(true);
        wakeSleepers();
    }

    // A thread done with the body; the caller waits for all of them before it withdraws the job.
    void leave() {
        if (++left == count) {
            wakeSleepers();
        }
    }
    void waitForAll() {
        waitUntil([&] { return left.load() == count; });
    }

    template <class Ready>
    void waitUntil(Ready ready) {
        pollBriefly(ready);
        if (!ready()) {
            ++sleepers;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, ready);
            }
            --sleepers;
        }
    }
    // Under the mutex, so a thread between its last look and its wait cannot miss the change.
    void wakeSleepers() {
        if (sleepers.load() > 0) {
            std::lock_guard lock(mutex);
            wake.notify_all();
        }
    }

    const std::size_t count;
    std::atomic<std::size_t> arrived = 0;
    std::atomic<std::size_t> phase = 0;
    std::atomic<std::size_t> left = 0;
    std::atomic<std::size_t> sleepers = 0;
    std::atomic<bool> aborted = false;
    std::mutex mutex;
    std::condition_variable wake;
};

void ThreadPool::Region::sync() {
    if (count_ > 1) {
        barrier_->arriveAndWait();
    }
}

std::pair<std::size_t, std::size_t> ThreadPool::Region::share(std::size_t total, std::size_t unit) const {
    unit = std::max<std::size_t>(unit, 1);
    const std::size_t units = (total + unit - 1) / unit;
    const std::size_t begin = std::min(total, index_ * units / count_ * unit);
    const std::size_t end = std::min(total, (index_ + 1) * units / count_ * unit);
    return {begin, end};
}

// A parallelFor's chunks, or a region's body (with `barrier` set).
struct ThreadPool::Job {
    const std::function<void(std::size_t, std::size_t)>* body = nullptr;
    const std::function<void(Region&)>* regionBody = nullptr;
    Barrier* barrier = nullptr;
    std::atomic<std::size_t> nextIndex = 0;
    std::size_t count = 0;
    std::size_t chunk = 0;
    std::size_t shareCount = 0;
    std::unique_ptr<Share[]> shares;
    std::mutex errorMutex;
    std::exception_ptr error;
};

// One job in flight. A worker counts itself busy before it looks at the job, so the caller that withdrew the
// job knows it is no longer read once the count is back to zero.
struct alignas(64) ThreadPool::Slot {
    std::atomic<bool> claimed = false;
    std::atomic<Job*> job = nullptr;
    std::atomic<std::size_t> busyWorkers = 0;
    std::atomic<bool> callerWaiting = false;
};

ThreadPool::ThreadPool(std::size_t threadCount) : slots_(std::make_unique<Slot[]>(slotCount)) {
    const std::size_t extra = threadCount > 1 ? threadCount - 1 : 0;
    workers_.reserve(extra);
    for (std::size_t i = 0; i < extra; ++i) {
        workers_.emplace_back([this, i] { workerLoop(i + 1); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

// The cores this process may run on, not the machine's: a pool larger than its affinity mask time-slices
// its workers on the same cores, and their polling takes the time the calling thread needs.
std::size_t ThreadPool::usableCoreCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    }
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool(usableCoreCount());
    return pool;
}

void ThreadPool::runChunks(Job& job, std::size_t home) {
    const bool outerChunk = insideChunk;
    insideChunk = true;
    if (job.barrier) {
        runRegionBody(job);
        insideChunk = outerChunk;
        return;
    }
    for (std::size_t i = 0; i < job.shareCount; ++i) {
        Share& share = job.shares[(home + i) % job.shareCount];
        for (;;) {
            const std::size_t index = share.next.fetch_add(1);
            if (index >= share.end) {
                break;
            }
            const std::size_t begin = index * job.chunk;
            const std::size_t end = std::min(job.count, begin + job.chunk);
            try {
                (*job.body)(begin, end);
            } catch (...) {
                std::lock_guard lock(job.errorMutex);
                if (!job.error) {
                    job.error = std::current_exception();
                }
            }
        }
    }
    insideChunk = outerChunk;
}

// A thread that finds the region's job again (after a later job's wake-up) finds every index taken.
void ThreadPool::runRegionBody(Job& job) {
    Barrier& barrier = *job.barrier;
    const std::size_t index = job.nextIndex.fetch_add(1);
    if (index >= barrier.count) {
        return;
    }
    Region region(&barrier, index, barrier.count);
    try {
        (*job.regionBody)(region);
    } catch (const Barrier::Aborted&) {
    } catch (...) {
        {
            std::lock_guard lock(job.errorMutex);
            if (!job.error) {
                job.error = std::current_exception();
            }
        }
        barrier.abort();
    }
    barrier.leave();
}

ThreadPool::Slot* ThreadPool::claimSlot() {
    for (std::size_t i = 0; i < slotCount; ++i) {
        bool expected = false;
        if (!slots_[i].claimed.load() && slots_[i].claimed.compare_exchange_strong(expected, true)) {
            return &slots_[i];
        }
    }
    return nullptr;
}

// Handing out a job and waiting for it take no lock while workers poll: a lock taken by every worker at the
// start and end of each job made the threads queue behind each other for longer than a short job runs. The
// mutex only guards going to sleep and waking up.
void ThreadPool::workerLoop(std::size_t home) {
    // The generation the pool was built with, not the one at this thread's start: a job handed out before the
    // thread first ran is still one to take part in.
    std::size_t seen = 0;
    for (;;) {
        pollBriefly([&] { return generation_.load() != seen || stopping_.load(); });
        if (generation_.load() == seen && !stopping_.load()) {
            ++sleepingWorkers_;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_.load() || generation_.load() != seen; });
            }
            --sleepingWorkers_;
        }
        if (stopping_.load()) {
            return;
        }
        // A job posted after this look at the generation changes it again, so the next round finds it.
        seen = generation_.load();
        for (std::size_t i = 0; i < slotCount; ++i) {
            Slot& slot = slots_[i];
            if (slot.job.load() == nullptr) {
                continue;
            }
            ++slot.busyWorkers;
            if (Job* job = slot.job.load()) {
                runChunks(*job, home);
            }
            if (--slot.busyWorkers == 0 && slot.callerWaiting.load()) {
                { std::lock_guard lock(mutex_); }
                done_.notify_all();
            }
        }
    }
}

void ThreadPool::parallelFor(std::size_t count, std::size_t grain,
                             const std::function<void(std::size_t, std::size_t)>& body) {
    if (count == 0) {
        return;
    }
    grain = std::max<std::size_t>(grain, 1);
    const std::size_t threads = threadCount();
    Slot* slot = threads == 1 || count <= grain || insideChunk ? nullptr : claimSlot();
    if (slot == nullptr) {
        body(0, count);
        return;
    }
    Job job;
    job.body = &body;
    job.count = count;
    // A few chunks per thread balance uneven work without much scheduling.
    const std::size_t chunks = std::min((count + grain - 1) / grain, threads * 4);
    job.chunk = std::max(grain, (count + chunks - 1) / chunks);
    const std::size_t chunkCount = (count + job.chunk - 1) / job.chunk;
    job.shareCount = std::min(threads, chunkCount);
    job.shares = std::make_unique<Share[]>(job.shareCount);
    for (std::size_t i = 0; i < job.shareCount; ++i) {
        job.shares[i].next = i * chunkCount / job.shareCount;
        job.shares[i].end = (i + 1) * chunkCount / job.shareCount;
    }
    post(*slot, job);
    runChunks(job, 0);
    withdraw(*slot);
    if (job.error) {
        std::rethrow_exception(job.error);
    }
}

void ThreadPool::parallelRegion(const std::function<void(Region&)>& body) {
    std::unique_lock region(regionMutex_, std::defer_lock);
    Slot* slot = threadCount() > 1 && !insideChunk && region.try_lock() ? claimSlot() : nullptr;
    if (slot == nullptr) {
        Barrier alone(1);
        Region only(&alone, 0, 1);
        body(only);
        return;
    }
    Barrier barrier(threadCount());
    Job job;
    job.regionBody = &body;
    job.barrier = &barrier;
    post(*slot, job);
    runChunks(job, 0);
    // Every index must have run before the job is withdrawn, or a late worker would find none.
    barrier.waitForAll();
    withdraw(*slot);
    if (job.error) {
        std::rethrow_exception(job.error);
    }
}

void ThreadPool::post(Slot& slot, Job& job) {
    slot.job.store(&job);
    ++generation_;
    if (sleepingWorkers_.load() > 0) {
        // Under the mutex, so a worker between its last look at the generation and its wait cannot miss this.
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
}

// Waits until no worker reads the slot's job any longer, and frees the slot.
void ThreadPool::withdraw(Slot& slot) {
    slot.job.store(nullptr);
    pollBriefly([&] { return slot.busyWorkers.load() == 0; });
    if (slot.busyWorkers.load() != 0) {
        slot.callerWaiting = true;
        {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [&] { return slot.busyWorkers.load() == 0; });
        }
        slot.callerWaiting = false;
    }
    slot.claimed = false;
}

} // namespace tensor
