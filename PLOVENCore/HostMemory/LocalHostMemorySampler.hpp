#pragma once

#include "PLOVENCore/HostMemory/LocalHostMemoryProbe.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemorySamplingFailure.hpp"
#include "PLOVENCore/HostMemory/LocalHostMemorySnapshot.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace ploven {

// The outcome of one reading: exactly one of `snapshot` and `failure` is present.
struct LocalHostMemorySamplingResult {
    std::optional<LocalHostMemorySnapshot> snapshot{};
    std::optional<LocalHostMemorySamplingFailure> failure{};
    std::optional<std::uint32_t> statisticsReturnedCount{};
    std::uint32_t statisticsBufferCapacityCount = 104;
    std::optional<std::uint32_t> requiredStatisticsCount = 36;
};

// Reads host memory at one instant in the calling process. Holds no state beyond its probe, so one
// sampler may be used from any number of threads at once; every call is a fresh reading. A failed
// reading never yields a partial snapshot: it is logged once and reported in the result.
class LocalHostMemorySampler {
public:
    // Capacity of the statistics record and the length the page accounting needs, in the probe's
    // record units.
    static constexpr std::uint32_t statisticsBufferCapacityCount = 104;
    static constexpr std::uint32_t requiredStatisticsCount = 36;

    // Reads the running system.
    LocalHostMemorySampler();
    explicit LocalHostMemorySampler(std::shared_ptr<const LocalHostMemoryProbe> probe);

    LocalHostMemorySamplingResult captureWithDiagnostics() const;
    // The snapshot of a reading; no value when the reading failed.
    std::optional<LocalHostMemorySnapshot> capture() const;
    // The current uptime on the clock of `capturedAtUptime`, for judging a snapshot's age.
    double uptimeSeconds() const;

private:
    std::shared_ptr<const LocalHostMemoryProbe> probe_;
};

}  // namespace ploven
