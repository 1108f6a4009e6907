#pragma once

// Streams order work. Operations run eagerly on the calling thread with the stream's thread pool; a stream's
// serial queue runs the materialisation that asyncEval hands it, and synchronize waits for that queue.

#include "Libraries/Tensor/Array.hpp"
#include "Libraries/Tensor/Device.hpp"
#include "Libraries/Tensor/ThreadPool.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

namespace tensor {

class Stream {
public:
    Stream(int index, Device device, ThreadPool& pool);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    int index() const { return index_; }
    Device device() const { return device_; }
    ThreadPool& threadPool() const { return pool_; }

    // Runs `work` after everything submitted before it.
    void submit(std::function<void()> work);
    // Waits until the queue is empty; rethrows the first error a queued job raised since the last wait.
    void synchronize();

private:
    void run();

    int index_;
    Device device_;
    ThreadPool& pool_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool stopping_ = false;
    std::exception_ptr error_;
    std::thread worker_;
};

// The default stream of the device (the CPU), on the framework's shared pool.
Stream& defaultStream(Device device = defaultDevice());
// The CPU's stream; with no accelerator it is the default stream.
Stream& cpuStream();
// A further stream on the device, alive for the rest of the process.
Stream& newStream(Device device = defaultDevice());
void synchronize(Stream& stream = defaultStream());

// Where an operation runs: the default stream, a given stream, or a device's default stream. Operations take it
// as their last argument, defaulted, and run their kernels on the resolved stream's thread pool.
using StreamOrDevice = std::variant<std::monostate, std::reference_wrapper<Stream>, Device>;
Stream& resolveStream(const StreamOrDevice& where);

// Starts materialising the arrays on the stream's queue and returns at once; eval or synchronize waits.
void asyncEval(const std::vector<Array>& arrays, Stream& stream = defaultStream());

} // namespace tensor
