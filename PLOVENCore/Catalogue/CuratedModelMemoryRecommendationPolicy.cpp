/*
 * Turns a profile's byte counts into a local budget in whole GiB, then looks up the smallest
 * machine tier that holds the budget plus the system reserve.
 */
#include "PLOVENCore/Catalogue/CuratedModelMemoryRecommendationPolicy.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"

#include <algorithm>

namespace ploven {

namespace {

constexpr int gibShift = 30;
constexpr std::int64_t minimumLocalBudgetGiB = 4;

}  // namespace

std::optional<CuratedModelDerivedMemoryRecommendation> CuratedModelMemoryRecommendationPolicy::derive(
    const CuratedModelRuntimeProfile& profile) {
    const std::uint64_t allowance = profile.resolvedTransientRequestAllowanceBytes();
    std::optional<std::uint64_t> sum = checkedAdd(profile.requiredBytes, allowance);
    // Each addition is checked, and an overflow leaves `sum` empty, which skips this step and ends
    // in no value.
    if (sum && profile.recommendationRequestReservationBytes) {
        sum = checkedAdd(*sum, *profile.recommendationRequestReservationBytes);
    }
    if (!sum) return std::nullopt;
    const std::uint64_t total = *sum;
    // Rounds up by testing the remainder, which avoids an addition that could overflow. A
    // requirement of 5 GiB plus the default 2 GiB gives exactly 7; one byte more gives 8.
    const std::uint64_t lowBits = (std::uint64_t{1} << gibShift) - 1;
    const std::uint64_t needed = (total >> gibShift) + ((total & lowBits) != 0 ? 1 : 0);
    const std::int64_t localBudget = std::max(static_cast<std::int64_t>(needed), minimumLocalBudgetGiB);
    const auto tier = systemMemoryGiB(localBudget);
    if (!tier) return std::nullopt;
    return CuratedModelDerivedMemoryRecommendation{localBudget, *tier, allowance};
}

std::optional<std::int64_t> CuratedModelMemoryRecommendationPolicy::systemMemoryGiB(std::int64_t localBudgetGiB) {
    // The tiers must stay in ascending order for the first match to be the smallest. A budget of 7
    // skips 8 (8 - 4 = 4) and takes 16 (16 - 4 = 12).
    for (const std::int64_t tier : supportedSystemMemoryTiersGiB) {
        if (tier - protectedSystemReserveGiB >= localBudgetGiB) return tier;
    }
    return std::nullopt;
}

}  // namespace ploven
