#pragma once

#include "PLOVENCore/Catalogue/CuratedModelRuntimeProfile.hpp"
#include "PLOVENCore/Foundation/Hashing.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace ploven {

// What the recommendation policy gives for one runtime profile; never stored or sent.
struct CuratedModelDerivedMemoryRecommendation {
    std::int64_t localBudgetGiB = 0;
    std::int64_t systemMemoryGiB = 0;
    std::uint64_t transientAllowanceBytes = 0;

    void hash(Hasher& hasher) const {
        hasher.combine(localBudgetGiB).combine(systemMemoryGiB).combine(transientAllowanceBytes);
    }
    friend bool operator==(const CuratedModelDerivedMemoryRecommendation&,
                           const CuratedModelDerivedMemoryRecommendation&) = default;
};

class CuratedModelMemoryRecommendationPolicy {
public:
    CuratedModelMemoryRecommendationPolicy() = delete;

    // Kept free for the system on top of the local budget.
    static constexpr std::int64_t protectedSystemReserveGiB = 4;
    static constexpr std::array<std::int64_t, 9> supportedSystemMemoryTiersGiB{8, 16, 24, 32, 48, 64, 96, 128, 192};

    // The loaded model, its request allowance and any further reservation, rounded up to whole
    // GiB (at least 4), and the smallest machine tier that keeps the reserve free beside it. No
    // value when the sum overflows or no tier is large enough.
    static std::optional<CuratedModelDerivedMemoryRecommendation> derive(const CuratedModelRuntimeProfile& profile);
    // The smallest tier that keeps the reserve free beside `localBudgetGiB`; none above the largest.
    static std::optional<std::int64_t> systemMemoryGiB(std::int64_t localBudgetGiB);
};

}  // namespace ploven

template <>
struct std::hash<ploven::CuratedModelDerivedMemoryRecommendation>
    : ploven::RecordHash<ploven::CuratedModelDerivedMemoryRecommendation> {};
