#include "Libraries/Tensor/ThreadPool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>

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

// What the threads of a region share: the chunks taken of each share and a count of done chunks per phase, and
// the means to sleep until a phase is done. Every flag and count is sequentially consistent, as in the pool.
struct ThreadPool::RegionState {
    // Thrown out of a phase in the other threads once one thread's body has thrown.
    struct Aborted {};

    // A line of its own: threads taking chunks and threads finishing them would otherwise contend for one.
    struct alignas(64) PhaseCounters {
        std::atomic<std::size_t> done = 0;
    };

    explicit RegionState(RegionTaken* taken) : taken(taken) {}

    void abort() {
        aborted.store(true);
        wakeSleepers();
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

    RegionTaken* taken; // maxPhases rows of a share per thread
    PhaseCounters phases[Region::maxPhases];
    std::atomic<std::size_t> sleepers = 0;
    std::atomic<bool> aborted = false;
    std::mutex mutex;
    std::condition_variable wake;
};

ThreadPool::Region::Phase ThreadPool::Region::nextPhase() {
    if (phase_ == maxPhases) {
        throw std::logic_error("A parallel region has more phases than it can count.");
    }
    RegionTaken* taken = state_->taken + phase_ * count_;
    return {taken, &state_->phases[phase_++].done};
}

void ThreadPool::Region::finishChunks(std::atomic<std::size_t>& done, std::size_t chunks, std::size_t finished) {
    if (finished > 0 && done.fetch_add(finished) + finished == chunks) {
        state_->wakeSleepers();
    }
}

void ThreadPool::Region::waitForPhase(std::atomic<std::size_t>& done, std::size_t chunks) {
    state_->waitUntil([&] { return done.load() >= chunks || state_->aborted.load(); });
    if (state_->aborted.load()) {
        throw RegionState::Aborted{};
    }
}

// A parallelFor's chunks, or a region's body (with `region` set).
struct ThreadPool::Job {
    const std::function<void(std::size_t, std::size_t)>* body = nullptr;
    const std::function<void(Region&)>* regionBody = nullptr;
    RegionState* region = nullptr;
    std::size_t regionThreads = 0;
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

ThreadPool::ThreadPool(std::size_t threadCount)
    : slots_(std::make_unique<Slot[]>(slotCount)),
      regionTaken_(std::make_unique<RegionTaken[]>(Region::maxPhases * std::max<std::size_t>(threadCount, 1))) {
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
    if (job.region) {
        runRegionBody(job, home);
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

void ThreadPool::runRegionBody(Job& job, std::size_t home) {
    Region region(job.region, job.regionThreads, home);
    try {
        (*job.regionBody)(region);
    } catch (const RegionState::Aborted&) {
    } catch (...) {
        {
            std::lock_guard lock(job.errorMutex);
            if (!job.error) {
                job.error = std::current_exception();
            }
        }
        job.region->abort();
    }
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
    RegionTaken alone[Region::maxPhases];
    RegionState state(slot ? regionTaken_.get() : alone);
    Job job;
    job.regionBody = &body;
    job.region = &state;
    job.regionThreads = slot ? threadCount() : 1;
    if (slot == nullptr) {
        runChunks(job, 0);
    } else {
        post(*slot, job);
        runChunks(job, 0);
        // The caller's body returned after its last phase, so every chunk is done; workers still inside the
        // body only wait for phases that are over.
        withdraw(*slot);
        // No worker reads the counters now; the next region's hand-off publishes the zeros.
        for (std::size_t i = 0; i < Region::maxPhases * threadCount(); ++i) {
            regionTaken_[i].count.store(0, std::memory_order_relaxed);
        }
    }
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
