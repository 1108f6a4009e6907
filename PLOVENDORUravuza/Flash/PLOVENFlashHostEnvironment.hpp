#pragma once

#include "PLOVENCore/Foundation/Date.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemorySampler.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

namespace ploven {

// What the memory guards read of the machine and do to it, one replaceable function each, so that
// tests script the readings and run on a fake clock. `system()` reads this computer.
struct PLOVENFlashHostEnvironment {
    std::function<LocalHostMemorySamplingResult()> sampleHost;
    // Seconds since boot, on the clock host snapshots are stamped with.
    std::function<double()> uptime;
    // Serious or critical thermal state.
    std::function<bool()> thermalPressure;
    // System swap in use; absent when it cannot be read.
    std::function<std::optional<std::uint64_t>()> swapUsedBytes;
    // The process's own resident anonymous and swapped memory; absent when it cannot be read.
    std::function<std::optional<std::uint64_t>()> physicalFootprintBytes;
    // The array allocator's memory limit and its active bytes.
    std::function<std::uint64_t()> workerMemoryLimit;
    std::function<std::uint64_t()> workerActiveMemory;
    std::function<void()> clearCache;
    std::function<void(double seconds)> sleep;
    std::function<Date()> now;
    // The calling task's cancellation; checked before every sample.
    std::stop_token cancellation;

    static const PLOVENFlashHostEnvironment& system();
    void checkCancellation() const;

    // The readings behind `system()`, from the text of /proc/meminfo and /proc/self/status.
    static std::optional<std::uint64_t> swapUsedBytesFromMeminfo(std::string_view meminfo);
    static std::optional<std::uint64_t> footprintBytesFromProcessStatus(std::string_view processStatus);
};

}  // namespace ploven
