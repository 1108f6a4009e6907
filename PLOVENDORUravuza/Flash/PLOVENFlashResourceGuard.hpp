#pragma once

#include "PLOVENCore/MemoryAdmission/LocalHostMemoryAdmission.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashJSONGrammar.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashHostEnvironment.hpp"

#include <cstdint>

namespace ploven {

// The stateless check before every allocation of prefill, decoding, vision and grammar work:
// thermal state, host memory above a protected headroom, and the worker's own memory limit.
class PLOVENFlashResourceGuard {
public:
    PLOVENFlashResourceGuard() = delete;

    static constexpr std::uint64_t protectedHeadroomBytes = std::uint64_t{4} << 30;

    // Throws the cancellation error, or `PLOVENFlashError` "thermal_pressure",
    // "host_memory_unavailable" or "worker_allocation_limit".
    static void require(std::uint64_t incrementalBytes,
                        const PLOVENFlashHostEnvironment& environment = PLOVENFlashHostEnvironment::system());
    // `require` as an allocation hook; the hook refers to `environment`, which must outlive it.
    static PLOVENFlashAllocationHook hook(
        const PLOVENFlashHostEnvironment& environment = PLOVENFlashHostEnvironment::system());

    // Throw `PLOVENFlashLoadMemoryError` `workerLimit` or `workerReadingUnavailable`.
    static void requireWorkerCapacity(std::uint64_t incrementalBytes,
                                      const PLOVENFlashHostEnvironment& environment = PLOVENFlashHostEnvironment::system());
    static void requireWorkerCapacity(std::uint64_t incrementalBytes, std::uint64_t limit, std::uint64_t occupied);

    // One fresh host sample judged for `requiredBytes` above the protected headroom.
    static LocalHostMemoryAdmission admitHost(std::uint64_t requiredBytes, bool useReclaimableFileCache,
                                              const PLOVENFlashHostEnvironment& environment);
    // The larger of the allocator's active memory and the process footprint; throws
    // `workerReadingUnavailable` when the footprint cannot be read.
    static std::uint64_t workerOccupancy(const PLOVENFlashHostEnvironment& environment);
};

}  // namespace ploven
