/*
 * Explains a refused admission by the number of bytes that were missing, and gives the whole
 * judgement its JSON form and hash. The shortfall is worked out from the recorded inputs alone, so
 * it can also be computed from a decoded admission. JSON and hashing share one field table.
 */
#include "PLOVENCore/MemoryAdmission/LocalHostMemoryAdmission.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"

#include <algorithm>
#include <array>

namespace ploven {

std::optional<std::uint64_t> LocalHostMemoryAdmission::shortfallBytes() const {
    if (rejectionReason != LocalMemoryReasonCode::insufficientHostMemory || !snapshot || !pendingUnobservedBytes) {
        return std::nullopt;
    }
    // Must be the same figure the decision rested on. An absent flag does not equal true, so it
    // selects the plain available figure.
    const std::optional<std::uint64_t> base = usedReclaimableFileCache == true
                                                  ? snapshot->cacheInclusiveAvailableMemoryBytes
                                                  : std::optional(snapshot->availableMemoryBytes);
    if (!base) return std::nullopt;
    // Headroom, pending and required bytes take what they can of the base, in this order.
    std::uint64_t remaining = *base;
    std::uint64_t shortfall = 0;
    // With base 100 and claims of 60, 30 and 50, the first two are covered in full, the third gets
    // the last 10, and the shortfall is 40.
    for (const std::uint64_t claim : std::array{protectedHeadroomBytes, *pendingUnobservedBytes, requiredBytes}) {
        const std::uint64_t covered = std::min(claim, remaining);
        remaining -= covered;
        // The claims together can exceed 64 bits even though each one fits, so the sum is checked.
        const auto sum = checkedAdd(shortfall, claim - covered);
        if (!sum) return std::nullopt;
        shortfall = *sum;
    }
    return shortfall;
}

// `shortfallBytes` needs the reading, the pending total, the reason and the cache flag, so
// dropping one of these fields would change its answer after decoding.
constexpr auto localHostMemoryAdmissionFields = jsonFields(
    jsonField("snapshot", &LocalHostMemoryAdmission::snapshot),
    jsonField("protectedHeadroomBytes", &LocalHostMemoryAdmission::protectedHeadroomBytes),
    jsonField("pendingUnobservedBytes", &LocalHostMemoryAdmission::pendingUnobservedBytes),
    jsonField("requiredBytes", &LocalHostMemoryAdmission::requiredBytes),
    jsonField("availableForIncrementalAllocationBytes", &LocalHostMemoryAdmission::availableForIncrementalAllocationBytes),
    jsonField("rejectionReason", &LocalHostMemoryAdmission::rejectionReason),
    jsonField("usedReclaimableFileCache", &LocalHostMemoryAdmission::usedReclaimableFileCache));

Json LocalHostMemoryAdmission::toJSON(JSONForm form) const {
    return localHostMemoryAdmissionFields.encode(*this, form);
}

LocalHostMemoryAdmission LocalHostMemoryAdmission::fromJSON(const Json& json, const JSONDecodingContext& context) {
    return localHostMemoryAdmissionFields.decode(json, context);
}

void LocalHostMemoryAdmission::hash(Hasher& hasher) const { localHostMemoryAdmissionFields.hash(*this, hasher); }

}  // namespace ploven
