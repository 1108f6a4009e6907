#pragma once

#include <cstdint>
#include <optional>

namespace ploven {

// The rules that turn a model's envelope, a request's reservation and the user's configured
// maximum into the tensor library's memory and cache limits inside a service process. An absent
// result means no safe limit exists and the load must not proceed. Pure; safe from any thread.
struct LocalMLXMemoryPolicy {
    LocalMLXMemoryPolicy() = delete;

    static constexpr std::uint64_t bytesPerGiB = std::uint64_t{1} << 30;
    static constexpr std::uint64_t minimumWorkerLimitBytes = 4 * bytesPerGiB;
    static constexpr std::uint64_t transientWorkingSetAllowanceBytes = 2 * bytesPerGiB;
    static constexpr std::uint64_t maximumCacheBytes = std::uint64_t{512} << 20;
    static constexpr std::uint64_t minimumCacheBytes = std::uint64_t{64} << 20;

    // A sixteenth of the configured maximum, held between 64 MiB and 512 MiB.
    static std::uint64_t cacheLimitBytes(std::uint64_t configuredMaximumBytes);

    // Between 4 GiB and the configured maximum; absent below a 4 GiB maximum or on overflow.
    static std::optional<std::uint64_t> workerLimitBytes(std::uint64_t modelEnvelopeBytes,
                                                         std::uint64_t requestReservationBytes,
                                                         std::uint64_t transientAllowanceBytes,
                                                         std::uint64_t configuredMaximumBytes);

    static std::optional<std::uint64_t> aggregateRequestReservationBytes(std::uint64_t calculatedRequestBytes,
                                                                         std::uint64_t transientAllowanceBytes);
};

}  // namespace ploven
