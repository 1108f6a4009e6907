#pragma once

// The framework's worker threads. Kernels receive a pool from their caller and split index ranges over it;
// the calling thread takes part, and a call made from inside a chunk (on a worker or on the calling thread)
// runs inline so nesting cannot deadlock. Callers on different threads share the workers, each job in a slot
// of its own. Idle workers poll briefly before they sleep, since model work comes as bursts of jobs shorter
// than a wake-up.
//
// A region runs one body on every thread at once, for work of several phases that would otherwise be one job
// per phase: the threads meet at a barrier between phases (polling, then sleeping) instead of being handed a
// new job each time.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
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
    // Calls body(region) once on each of region.count() threads, the caller included, and returns when every
    // call has returned; the first exception thrown is rethrown here, and the other threads leave at their next
    // sync(). The count is threadCount(), or 1 (the caller alone) when called from inside a chunk or a region, or
    // while another thread's region holds the workers. One region runs at a time per pool.
    void parallelRegion(const std::function<void(Region&)>& body);

    // A pool of one thread per core this process may run on when it is first used.
    static ThreadPool& shared();
    static std::size_t usableCoreCount();

private:
    struct Barrier;
    struct Share;
    struct Job;
    struct Slot;
    // Jobs in flight at once; a caller that finds every slot taken runs its loop on its own thread.
    static constexpr std::size_t slotCount = 4;
    // home: the thread's own share of each job; the caller's is 0.
    void workerLoop(std::size_t home);
    static void runChunks(Job& job, std::size_t home);
    static void runRegionBody(Job& job);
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
    std::mutex mutex_; // for sleeping and waking only
    std::condition_variable wake_;
    std::condition_variable done_;
};

// One thread's view of a region. Thread safety: sync() is called by every thread of the region the same
// number of times; the rest is the thread's own.
class ThreadPool::Region {
public:
    // This thread's place among the region's threads, 0 .. count() - 1; the caller is not always 0.
    std::size_t index() const { return index_; }
    std::size_t count() const { return count_; }
    // Returns once every thread of the region has called it as often as this one: what any thread wrote before
    // is then visible to all.
    void sync();
    // The part [begin, end) of [0, total) that this thread takes when work is split in units of `unit` (the
    // last part takes what is left); the same split for the same count, whichever thread holds an index.
    std::pair<std::size_t, std::size_t> share(std::size_t total, std::size_t unit = 1) const;

private:
    friend class ThreadPool;
    Region(Barrier* barrier, std::size_t index, std::size_t count) : barrier_(barrier), index_(index), count_(count) {}
    Barrier* barrier_;
    std::size_t index_;
    std::size_t count_;
};

} // namespace tensor
