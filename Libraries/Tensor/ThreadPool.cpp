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

void ThreadPool::workerLoop() {
    insidePoolWorker = true;
    std::size_t seen = 0;
    for (;;) {
        Job* job = nullptr;
        pollBriefly([&] { return generation_.load(std::memory_order_acquire) != seen; });
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
            job = job_;
            if (job == nullptr) { // woke after the job had already finished
                continue;
            }
            ++busyWorkers_;
        }
        runChunks(*job);
        {
            std::lock_guard lock(mutex_);
            --busyWorkers_;
        }
        done_.notify_all();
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
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
        ++generation_;
    }
    wake_.notify_all();
    runChunks(job);
    pollBriefly([&] { return busyWorkers_.load(std::memory_order_acquire) == 0; });
    {
        std::unique_lock lock(mutex_);
        // Workers that woke for this job hold a pointer to it until they leave runChunks.
        done_.wait(lock, [&] { return busyWorkers_ == 0; });
        job_ = nullptr;
    }
    if (job.error) {
        std::rethrow_exception(job.error);
    }
}

} // namespace tensor
