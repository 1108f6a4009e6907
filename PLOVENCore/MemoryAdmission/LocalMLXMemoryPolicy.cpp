/*
 * Derives allocator limits by pure integer arithmetic: the cache limit also stands in for a
 * missing request inside the worker limit, and any sum that overflows comes back absent.
 */
#include "PLOVENCore/MemoryAdmission/LocalMLXMemoryPolicy.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"

#include <algorithm>

namespace ploven {

std::uint64_t LocalMLXMemoryPolicy::cacheLimitBytes(std::uint64_t configuredMaximumBytes) {
    // A 4 GiB maximum gives 256 MiB; 16 GiB would give 1 GiB and is cut to 512 MiB.
    return std::clamp(configuredMaximumBytes / 16, minimumCacheBytes, maximumCacheBytes);
}

std::optional<std::uint64_t> LocalMLXMemoryPolicy::workerLimitBytes(std::uint64_t modelEnvelopeBytes,
                                                                     std::uint64_t requestReservationBytes,
                                                                     std::uint64_t transientAllowanceBytes,
                                                                     std::uint64_t configuredMaximumBytes) {
    // Also keeps the clamp below valid, since its lower bound must not exceed its upper one.
    if (configuredMaximumBytes < minimumWorkerLimitBytes) return std::nullopt;
    auto sum = checkedAdd(modelEnvelopeBytes, requestReservationBytes);
    if (!sum) return std::nullopt;
    // Without a request the allocator's cache is the working set to allow for.
    sum = checkedAdd(*sum, requestReservationBytes != 0 ? transientAllowanceBytes
                                                        : cacheLimitBytes(configuredMaximumBytes));
    if (!sum) return std::nullopt;
    // 6 GiB, 1 GiB and 2 GiB under a 16 GiB maximum give 9 GiB; a larger sum is cut to the
    // maximum, not refused.
    return std::clamp(*sum, minimumWorkerLimitBytes, configuredMaximumBytes);
}

std::optional<std::uint64_t> LocalMLXMemoryPolicy::aggregateRequestReservationBytes(
    std::uint64_t calculatedRequestBytes, std::uint64_t transientAllowanceBytes) {
    return checkedAdd(calculatedRequestBytes, transientAllowanceBytes);
}

}  // namespace ploven
