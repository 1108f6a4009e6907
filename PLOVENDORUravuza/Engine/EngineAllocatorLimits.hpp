#pragma once

// The array allocator's process-wide memory and cache limits as the engine sets them, the leases that keep
// the cache off for the two large models, and the allocator records of the "MLXAllocator" log.
// Not thread-safe: the engine calls it under its own lock.

#include "Libraries/Tensor/Allocator.hpp"

#include <spdlog/logger.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "PLOVENCore/Foundation/UUID.hpp"

namespace ploven {

class EngineAllocatorLimits {
public:
    static constexpr std::uint64_t initialMemoryLimitBytes = std::uint64_t{4} << 30;
    static constexpr std::uint64_t initialCacheLimitBytes = std::uint64_t{256} << 20;
    static constexpr std::string_view nemotronModelID = "CM-NEMOTRON35-30B-A3B-4B";

    // Sets the initial limits on `allocator`.
    EngineAllocatorLimits(tensor::Allocator& allocator, std::shared_ptr<spdlog::logger> logger);

    // The worker limit set, or absent (nothing changed, nothing logged) when no safe limit exists.
    // `cacheOff`: a large model is warm, so the cache stays at 0.
    std::optional<std::uint64_t> configure(std::uint64_t modelEnvelopeBytes, std::uint64_t requestReservationBytes,
                                           std::uint64_t transientAllowanceBytes, std::uint64_t configuredMaximumBytes,
                                           bool largeModelWarm);

    // A lease for the Nemotron and the pinned model (the cache is turned off and cleared); absent otherwise.
    std::optional<UUID> beginCachePolicy(std::string_view modelID);
    void endCachePolicy(const std::optional<UUID>& lease);
    // Whether the id is one of the two models that run without a cache.
    static bool runsWithoutCache(std::string_view modelID);

    void reclaimCache(std::string_view reason);
    // The allocator itself (thread-safe), for clearing its cache without a record.
    tensor::Allocator& allocator() const { return allocator_; }
    // The "MLXAllocator" log, for the engine's other memory lines.
    const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

private:
    void logMemorySnapshot(std::string_view reason, std::uint64_t memoryLimitBytes, std::uint64_t cacheLimitBytes);

    tensor::Allocator& allocator_;
    std::shared_ptr<spdlog::logger> logger_;
    std::set<UUID> leases_;
};

}  // namespace ploven
