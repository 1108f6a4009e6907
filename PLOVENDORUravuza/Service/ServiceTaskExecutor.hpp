#pragma once

#include "PLOVENCore/Foundation/WorkerPool.hpp"

#include <cstddef>
#include <stdexcept>

namespace ploven {

// Runs the service's commands on a bounded set of threads; a refused command is answered with
// `Refusal`. The service's main shuts it down before the process exits.
class ServiceTaskExecutor : public WorkerPool {
public:
    static constexpr std::size_t defaultMaximumThreads = 128;
    static constexpr std::size_t defaultMaximumWaiting = 1024;

    // What a refused command is answered with.
    class Refusal : public std::runtime_error {
    public:
        Refusal();
    };

    explicit ServiceTaskExecutor(std::size_t maximumThreads = defaultMaximumThreads,
                                 std::size_t maximumWaiting = defaultMaximumWaiting)
        : WorkerPool(maximumThreads, maximumWaiting) {}
};

}  // namespace ploven
