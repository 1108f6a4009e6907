/*
 * Decides whether an allocation of a given size may go ahead, by checking cancellation, heat, the
 * host's free memory and the worker's own limit, in that order. Request code uses require or its
 * hook form and gets short error codes, while requireWorkerCapacity throws the detailed load
 * error.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"

#include "PLOVENCore/MemoryAdmission/LocalHostMemoryAdmissionPolicy.hpp"
#include "PLOVENCore/OutputFormats/PLOVENFlashError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadMemoryError.hpp"

#include <algorithm>

namespace ploven {

void PLOVENFlashResourceGuard::require(std::uint64_t bytes, const PLOVENFlashHostEnvironment& environment) {
    environment.checkCancellation();
    if (environment.thermalPressure()) flashError::fail("thermal_pressure");
    if (!admitHost(bytes, false, environment).isAdmitted()) flashError::fail("host_memory_unavailable");
    // Both causes, a limit reached and a footprint that cannot be read, end in the same code here.
    try {
        requireWorkerCapacity(bytes, environment);
    } catch (const PLOVENFlashLoadMemoryError&) {
        flashError::fail("worker_allocation_limit");
    }
}

PLOVENFlashAllocationHook PLOVENFlashResourceGuard::hook(const PLOVENFlashHostEnvironment& environment) {
    // The hook keeps a reference, not a copy, so the environment must outlive it.
    return [&environment](std::uint64_t bytes) { require(bytes, environment); };
}

void PLOVENFlashResourceGuard::requireWorkerCapacity(std::uint64_t bytes, const PLOVENFlashHostEnvironment& environment) {
    const std::uint64_t limit = environment.workerMemoryLimit();
    requireWorkerCapacity(bytes, limit, workerOccupancy(environment));
}

// With limit 100, occupied 70 and 50 bytes asked, 30 are available and 20 missing. With 120
// occupied, none are available and the shortfall is 20 + 50 = 70.
void PLOVENFlashResourceGuard::requireWorkerCapacity(std::uint64_t bytes, std::uint64_t limit, std::uint64_t occupied) {
    std::uint64_t available = 0;
    std::uint64_t excess = 0;
    if (occupied < limit) {
        available = limit - occupied;
        if (available >= bytes) return;
    } else {
        excess = occupied - limit;
        // At exactly the limit a request for 0 bytes passes; above it even 0 bytes fail.
        if (excess == 0 && bytes == 0) return;
    }
    const std::uint64_t missing = bytes - available;
    // Tests the sum before it is formed, since a wrapped shortfall would look small.
    if (excess > UINT64_MAX - missing) {
        throw PLOVENFlashLoadMemoryError(PLOVENFlashLoadMemoryError::WorkerReadingUnavailable{});
    }
    throw PLOVENFlashLoadMemoryError(PLOVENFlashLoadMemoryError::WorkerLimit{bytes, available, excess + missing});
}

LocalHostMemoryAdmission PLOVENFlashResourceGuard::admitHost(std::uint64_t requiredBytes, bool useReclaimableFileCache,
                                                            const PLOVENFlashHostEnvironment& environment) {
    auto sample = environment.sampleHost();
    return LocalHostMemoryAdmissionPolicy::evaluate({.snapshot = std::move(sample.snapshot),
                                                     .nowUptime = environment.uptime(),
                                                     .requiredBytes = requiredBytes,
                                                     .pendingUnobservedBytes = 0,
                                                     .protectedHeadroomBytes = protectedHeadroomBytes,
                                                     .useReclaimableFileCache = useReclaimableFileCache});
}

std::uint64_t PLOVENFlashResourceGuard::workerOccupancy(const PLOVENFlashHostEnvironment& environment) {
    const auto footprint = environment.physicalFootprintBytes();
    if (!footprint) throw PLOVENFlashLoadMemoryError(PLOVENFlashLoadMemoryError::WorkerReadingUnavailable{});
    // Takes the larger reading, so memory that only one of them counts is not overlooked.
    return std::max(environment.workerActiveMemory(), *footprint);
}

}  // namespace ploven
