/*
 * Decides whether an allocation fits the host memory shown by a reading. The checks run in a fixed
 * order, and the first that fails sets the reason: usable reading, age, pressure, pending total,
 * then the fit itself. The plain available figure is tried first, and the cache-inclusive one only
 * if the caller allows it and the plain one does not suffice.
 */
#include "PLOVENCore/MemoryAdmission/LocalHostMemoryAdmissionPolicy.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"

#include <cmath>

namespace ploven {

namespace {

struct Fit {
    std::uint64_t left = 0;
    bool fits = false;
};

// The saturated results alone cannot show an overdraft: base 10, headroom 20 and required 0 leave
// 0, which covers 0, yet the claim does not fit. Hence the two extra comparisons.
Fit fitAgainst(std::uint64_t base, std::uint64_t headroom, std::uint64_t pending, std::uint64_t required) {
    const std::uint64_t afterHeadroom = saturatingSubtract(base, headroom);
    const std::uint64_t left = saturatingSubtract(afterHeadroom, pending);
    return {left, base >= headroom && afterHeadroom >= pending && left >= required};
}

bool isUsableTime(double seconds) { return std::isfinite(seconds) && seconds >= 0; }

}  // namespace

LocalHostMemoryAdmission LocalHostMemoryAdmissionPolicy::evaluate(const Inputs& inputs) {
    LocalHostMemoryAdmission admission{
        .snapshot = inputs.snapshot,
        .protectedHeadroomBytes = inputs.protectedHeadroomBytes,
        .pendingUnobservedBytes = inputs.pendingUnobservedBytes,
        .requiredBytes = inputs.requiredBytes,
    };
    // Changes the shared `admission` and returns a copy of it, so inputs recorded earlier stay in
    // the refusal.
    const auto refuse = [&admission](LocalMemoryReasonCode reason) {
        admission.rejectionReason = reason;
        admission.availableForIncrementalAllocationBytes = 0;
        return admission;
    };

    if (!inputs.snapshot) return refuse(LocalMemoryReasonCode::hostMemoryUnavailable);
    // Refers to the input and not to the copy in `admission`, so it stays valid when that copy is
    // dropped below.
    const LocalHostMemorySnapshot& snapshot = *inputs.snapshot;
    // A capture time that is not a number has no JSON form, so such a reading is not recorded.
    if (!std::isfinite(snapshot.capturedAtUptime)) admission.snapshot.reset();
    if (snapshot.physicalMemoryBytes == 0 || snapshot.availableMemoryBytes > snapshot.physicalMemoryBytes ||
        !isUsableTime(snapshot.capturedAtUptime) || !isUsableTime(inputs.nowUptime)) {
        return refuse(LocalMemoryReasonCode::hostMemoryUnavailable);
    }

    const double age = inputs.nowUptime - snapshot.capturedAtUptime;
    // A negative age means the reading lies after `nowUptime`; it is refused as stale too. An age
    // of exactly `maximumSnapshotAge` still passes.
    if (!(age >= 0 && age <= maximumSnapshotAge)) return refuse(LocalMemoryReasonCode::staleHostMemorySnapshot);
    if (snapshot.pressure != LocalMemoryPressure::normal) return refuse(LocalMemoryReasonCode::pressureBlocksNewWork);
    if (!inputs.pendingUnobservedBytes) return refuse(LocalMemoryReasonCode::arithmeticOverflow);

    const std::uint64_t headroom = inputs.protectedHeadroomBytes;
    const std::uint64_t pending = *inputs.pendingUnobservedBytes;
    const std::uint64_t required = inputs.requiredBytes;
    const Fit plain = fitAgainst(snapshot.availableMemoryBytes, headroom, pending, required);
    const auto decide = [&admission](const Fit& fit) {
        admission.availableForIncrementalAllocationBytes = fit.left;
        if (!fit.fits) admission.rejectionReason = LocalMemoryReasonCode::insufficientHostMemory;
        return admission;
    };

    if (!inputs.useReclaimableFileCache || !snapshot.cacheInclusiveAvailableMemoryBytes) return decide(plain);
    const std::uint64_t cacheInclusive = *snapshot.cacheInclusiveAvailableMemoryBytes;
    // Checked before the plain result is used, so an inconsistent cache figure refuses the request
    // even if the plain figure would fit.
    if (cacheInclusive < snapshot.availableMemoryBytes || cacheInclusive > snapshot.physicalMemoryBytes) {
        return refuse(LocalMemoryReasonCode::hostMemoryUnavailable);
    }
    if (plain.fits || cacheInclusive == snapshot.availableMemoryBytes) return decide(plain);

    // Set before the second fit is known, so a refusal carries it too and `shortfallBytes` then
    // starts from the cache-inclusive figure.
    admission.usedReclaimableFileCache = true;
    return decide(fitAgainst(cacheInclusive, headroom, pending, required));
}

}  // namespace ploven
