#include "Libraries/Tensor/ThreadPool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>

namespace tensor {
namespace {

thread_local bool insidePoolWorker = false;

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

struct ThreadPool::Job {
    const std::function<void(std::size_t, std::size_t)>* body;
    std::size_t count;
    std::size_t chunk;
    std::atomic<std::size_t> next{0};
    std::mutex errorMutex;
    std::exception_ptr error;
};

ThreadPool::ThreadPool(std::size_t threadCount) {
    const std::size_t extra = threadCount > 1 ? threadCount - 1 : 0;
    workers_.reserve(extra);
    for (std::size_t i = 0; i < extra; ++i) {
        workers_.emplace_back([this] { workerLoop(); });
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

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool(std::max<std::size_t>(1, std::thread::hardware_concurrency()));
    return pool;
}

void ThreadPool::runChunks(Job& job) {
    for (;;) {
        const std::size_t begin = job.next.fetch_add(job.chunk);
        if (begin >= job.count) {
            return;
        }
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

// Handing out a job and waiting for it take no lock while workers poll: a lock taken by every worker at the
// start and end of each job made the threads queue behind each other for longer than a short job runs. The
// mutex only guards going to sleep and waking up.
void ThreadPool::workerLoop() {
    insidePoolWorker = true;
    std::size_t seen = generation_.load();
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
        seen = generation_.load();
        // Counted busy before looking at the job: the caller waits for the count to reach zero after it has
        // withdrawn the job, so a job seen here is still alive.
        ++busyWorkers_;
        if (Job* job = job_.load()) {
            runChunks(*job);
        }
        if (--busyWorkers_ == 0 && callerWaiting_.load()) {
            { std::lock_guard lock(mutex_); }
            done_.notify_all();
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
    if (threads == 1 || count <= grain || insidePoolWorker) {
        body(0, count);
        return;
    }
    std::lock_guard submitLock(submit_);
    Job job;
    job.body = &body;
    job.count = count;
    // A few chunks per thread balance uneven work without much scheduling.
    const std::size_t chunks = std::min((count + grain - 1) / grain, threads * 4);
    job.chunk = (count + chunks - 1) / chunks;
    job_.store(&job);
    ++generation_;
    if (sleepingWorkers_.load() > 0) {
        // Under the mutex, so a worker between its last look at the generation and its wait cannot miss this.
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
    runChunks(job);
    job_.store(nullptr);
    pollBriefly([&] { return busyWorkers_.load() == 0; });
    if (busyWorkers_.load() != 0) {
        callerWaiting_ = true;
        {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [&] { return busyWorkers_.load() == 0; });
        }
        callerWaiting_ = false;
    }
    if (job.error) {
        std::rethrow_exception(job.error);
    }
}

} // namespace tensor
