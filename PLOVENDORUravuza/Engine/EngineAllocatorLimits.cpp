#include "PLOVENDORUravuza/Engine/EngineAllocatorLimits.hpp"

#include "PLOVENCore/Catalogue/PLOVENQwen4Policy.hpp"
#include "PLOVENCore/MemoryAdmission/LocalMLXMemoryPolicy.hpp"

#include <algorithm>
#include <limits>

namespace ploven {

namespace {

// The allocator counts in size_t; limits beyond the largest signed 64-bit count are clamped to it.
std::size_t clampedLimit(std::uint64_t bytes) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::size_t>(std::min(bytes, largest));
}

long signedBytes(std::size_t bytes) {
    return static_cast<long>(std::min<std::size_t>(bytes, static_cast<std::size_t>(std::numeric_limits<long>::max())));
}

}  // namespace

EngineAllocatorLimits::EngineAllocatorLimits(tensor::Allocator& allocator, std::shared_ptr<spdlog::logger> logger)
    : allocator_(allocator), logger_(std::move(logger)) {
    allocator_.setMemoryLimit(clampedLimit(initialMemoryLimitBytes));
    allocator_.setCacheLimit(clampedLimit(initialCacheLimitBytes));
}

bool EngineAllocatorLimits::runsWithoutCache(std::string_view modelID) {
    return modelID == nemotronModelID || modelID == PLOVENQwen4Policy::modelID;
}

std::optional<std::uint64_t> EngineAllocatorLimits::configure(std::uint64_t modelEnvelopeBytes,
                                                              std::uint64_t requestReservationBytes,
                                                              std::uint64_t transientAllowanceBytes,
                                                              std::uint64_t configuredMaximumBytes,
                                                              bool largeModelWarm) {
    const auto workerLimit = LocalMLXMemoryPolicy::workerLimitBytes(modelEnvelopeBytes, requestReservationBytes,
                                                                    transientAllowanceBytes, configuredMaximumBytes);
    if (!workerLimit) return std::nullopt;
    const std::uint64_t cacheCandidate =
        largeModelWarm || !leases_.empty() ? 0 : LocalMLXMemoryPolicy::cacheLimitBytes(configuredMaximumBytes);
    allocator_.setMemoryLimit(clampedLimit(*workerLimit));
    allocator_.setCacheLimit(clampedLimit(std::min(*workerLimit, cacheCandidate)));
    reclaimCache("allocatorConfigured");
    logMemorySnapshot("allocatorConfigured", *workerLimit, cacheCandidate);
    return workerLimit;
}

std::optional<UUID> EngineAllocatorLimits::beginCachePolicy(std::string_view modelID) {
    if (!runsWithoutCache(modelID)) return std::nullopt;
    const UUID lease = UUID::random();
    leases_.insert(lease);
    allocator_.setCacheLimit(0);
    reclaimCache("nemotronCacheDisabled");
    return lease;
}

void EngineAllocatorLimits::endCachePolicy(const std::optional<UUID>& lease) {
    if (lease) leases_.erase(*lease);
}

void EngineAllocatorLimits::reclaimCache(std::string_view reason) {
    const std::size_t activeBefore = allocator_.activeMemory();
    const std::size_t cacheBefore = allocator_.cacheMemory();
    allocator_.clearCache();
    logger_->info(
        "Tensor library cache reclaim {}: activeBefore={} cacheBefore={} activeAfter={} cacheAfter={} peak={}", reason,
        signedBytes(activeBefore), signedBytes(cacheBefore), signedBytes(allocator_.activeMemory()),
        signedBytes(allocator_.cacheMemory()), signedBytes(allocator_.peakMemory()));
}

void EngineAllocatorLimits::logMemorySnapshot(std::string_view reason, std::uint64_t memoryLimitBytes,
                                              std::uint64_t cacheLimitBytes) {
    logger_->info("Tensor library allocator {}: memoryLimit={} cacheLimit={} active={} cache={} peak={}", reason,
                  memoryLimitBytes, cacheLimitBytes, signedBytes(allocator_.activeMemory()),
                  signedBytes(allocator_.cacheMemory()), signedBytes(allocator_.peakMemory()));
}

}  // namespace ploven
