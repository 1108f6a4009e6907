#include "PLOVENCore/MemoryAdmission/LocalHostMemoryAdmission.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"

#include <algorithm>
#include <array>

namespace ploven {

std::optional<std::uint64_t> LocalHostMemoryAdmission::shortfallBytes() const {
    if (rejectionReason != LocalMemoryReasonCode::insufficientHostMemory || !snapshot || !pendingUnobservedBytes) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> base = usedReclaimableFileCache == true
                                                  ? snapshot->cacheInclusiveAvailableMemoryBytes
                                                  : std::optional(snapshot->availableMemoryBytes);
    if (!base) return std::nullopt;
    // Headroom, pending and required bytes take what they can of the base, in this order.
    std::uint64_t remaining = *base;
    std::uint64_t shortfall = 0;
    for (const std::uint64_t claim : std::array{protectedHeadroomBytes, *pendingUnobservedBytes, requiredBytes}) {
        const std::uint64_t covered = std::min(claim, remaining);
        remaining -= covered;
        const auto sum = checkedAdd(shortfall, claim - covered);
        if (!sum) return std::nullopt;
        shortfall = *sum;
    }
    return shortfall;
}

Json LocalHostMemoryAdmission::toJSON(JSONForm form) const {
    return JSONObjectWriter(form)
        .set("snapshot", snapshot)
        .set("protectedHeadroomBytes", protectedHeadroomBytes)
        .set("pendingUnobservedBytes", pendingUnobservedBytes)
        .set("requiredBytes", requiredBytes)
        .set("availableForIncrementalAllocationBytes", availableForIncrementalAllocationBytes)
        .set("rejectionReason", rejectionReason)
        .set("usedReclaimableFileCache", usedReclaimableFileCache)
        .take();
}

LocalHostMemoryAdmission LocalHostMemoryAdmission::fromJSON(const Json& json, const JSONDecodingContext& context) {
    const JSONObjectReader reader(json, context);
    return LocalHostMemoryAdmission{
        .snapshot = reader.optional<LocalHostMemorySnapshot>("snapshot"),
        .protectedHeadroomBytes = reader.required<std::uint64_t>("protectedHeadroomBytes"),
        .pendingUnobservedBytes = reader.optional<std::uint64_t>("pendingUnobservedBytes"),
        .requiredBytes = reader.required<std::uint64_t>("requiredBytes"),
        .availableForIncrementalAllocationBytes = reader.required<std::uint64_t>("availableForIncrementalAllocationBytes"),
        .rejectionReason = reader.optional<LocalMemoryReasonCode>("rejectionReason"),
        .usedReclaimableFileCache = reader.optional<bool>("usedReclaimableFileCache"),
    };
}

void LocalHostMemoryAdmission::hash(Hasher& hasher) const {
    hasher.combine(snapshot)
        .combine(protectedHeadroomBytes)
        .combine(pendingUnobservedBytes)
        .combine(requiredBytes)
        .combine(availableForIncrementalAllocationBytes)
        .combine(rejectionReason)
        .combine(usedReclaimableFileCache);
}

}  // namespace ploven
