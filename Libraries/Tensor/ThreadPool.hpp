#pragma once

// The framework's worker threads. Kernels receive a pool from their caller and split index ranges over it;
// the calling thread takes part, and a call made from inside a chunk (on a worker or on the calling thread)
// runs inline so nesting cannot deadlock. Callers on different threads share the workers, each job in a slot
// of its own. Idle workers poll briefly before they sleep, since model work comes as bursts of jobs shorter
// than a wake-up.
//
// A region runs one body on every thread at once, for work of several phases that would otherwise be one job
// per phase: instead of being handed a new job each time, the threads take the chunks of each phase and wait
// (polling, then sleeping) until the phase's last chunk is done. Each thread takes the chunks of its own
// contiguous share of a phase first, in order, then helps with the others'; a thread that the system holds
// back finds the phases it missed done by the others, so one late thread costs no more than its chunk.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tensor {

class ThreadPool {
public:
    // threadCount counts the caller: a pool of 1 runs everything on the calling thread.
    explicit ThreadPool(std::size_t threadCount);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    std::size_t threadCount() const { return workers_.size() + 1; }

    // Calls body(begin, end) over disjoint chunks covering [0, count), each at least `grain` long (except the
    // last). Returns when every chunk is done; the first exception thrown by a chunk is rethrown here.
    void parallelFor(std::size_t count, std::size_t grain,
                     const std::function<void(std::size_t, std::size_t)>& body);

    class Region;
    // Calls body(region) on each thread of the pool that comes for it while the region lasts, the caller
    // always, and returns when the caller's call has returned; the first exception thrown in a body is rethrown
    // here, and the other threads leave at their next phase. A region is the caller alone (count() 1) when
    // called from inside a chunk or a region, or while another thread's region holds the workers.
    void parallelRegion(const std::function<void(Region&)>& body);

    // A pool of one thread per core this process may run on when it is first used.
    static ThreadPool& shared();
    static std::size_t usableCoreCount();

private:
    struct RegionState;
    // The chunks taken of one thread's share of a region's phase, a line each.
    struct alignas(64) RegionTaken {
        std::atomic<std::size_t> count = 0;
    };
    struct Share;
    struct Job;
    struct Slot;
    // Jobs in flight at once; a caller that finds every slot taken runs its loop on its own thread.
    static constexpr std::size_t slotCount = 4;
    // home: the thread's own share of each job; the caller's is 0.
    void workerLoop(std::size_t home);
    static void runChunks(Job& job, std::size_t home);
    static void runRegionBody(Job& job, std::size_t home);
    Slot* claimSlot();
    void post(Slot& slot, Job& job);
    void withdraw(Slot& slot);

    std::vector<std::thread> workers_;
    std::unique_ptr<Slot[]> slots_;
    // Every flag and count is sequentially consistent: the hand-off relies on their single order.
    std::atomic<std::size_t> generation_ = 0;
    std::atomic<std::size_t> sleepingWorkers_ = 0;
    std::atomic<bool> stopping_ = false;
    std::mutex regionMutex_; // held by the thread whose region has the workers
    // That region's taken counters: maxPhases rows of a share per thread, zero between regions.
    std::unique_ptr<RegionTaken[]> regionTaken_;
    std::mutex mutex_; // for sleeping and waking only
    std::condition_variable wake_;
    std::condition_variable done_;
};

// One thread's view of a region. Thread safety: every thread of the region calls the same phases in the same
// order, and touches shared data only inside its chunks: between phases the other threads may be in a later one.
class ThreadPool::Region {
public:
    // The threads that may take part; the work a thread does does not depend on it.
    std::size_t count() const { return count_; }

    // One phase: body(begin, end) over the chunks [i · unit, (i + 1) · unit) of [0, total) (the last one
    // shorter), each run by whichever thread takes it first; returns once every chunk is done. A region has at
    // most maxPhases phases.
    template <class Body>
    void forEach(std::size_t total, std::size_t unit, Body&& body) {
        unit = unit == 0 ? 1 : unit;
        const std::size_t chunks = (total + unit - 1) / unit;
        Phase phase = nextPhase();
        // A thread streams through rows of its own share one after another, so that what it prefetches past
        // the end of one chunk is the start of its next, not the rows of a chunk another thread took.
        // The chunks this thread ran are counted once it has run out of them: a count per chunk on the one
        // shared line cost a phase of 64 short chunks about as much again as the phase itself.
        std::size_t finished = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            const std::size_t share = (home_ + i) % count_;
            const std::size_t first = share * chunks / count_, end = (share + 1) * chunks / count_;
            for (std::size_t chunk; (chunk = first + phase.taken[share].count.fetch_add(1)) < end;) {
                body(chunk * unit, std::min(total, (chunk + 1) * unit));
                ++finished;
            }
        }
        finishChunks(*phase.done, chunks, finished);
        waitForPhase(*phase.done, chunks);
    }

    static constexpr std::size_t maxPhases = 32;

private:
    friend class ThreadPool;
    struct Phase {
        RegionTaken* taken; // a share per thread
        std::atomic<std::size_t>* done;
    };
    // home: the thread's own share, below count.
    Region(RegionState* state, std::size_t count, std::size_t home) : state_(state), count_(count), home_(home) {}
    Phase nextPhase();
    // Counts `finished` more of the phase's chunks as done.
    void finishChunks(std::atomic<std::size_t>& done, std::size_t chunks, std::size_t finished);
    void waitForPhase(std::atomic<std::size_t>& done, std::size_t chunks);

    RegionState* state_;
    std::size_t count_;
    std::size_t home_;
    std::size_t phase_ = 0;
};

} // namespace tensor
