#pragma once

#include "PLOVENDORUravuza/Flash/PLOVENFlashHostEnvironment.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadStage.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadStatus.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace ploven {

// Admits the steps and tensor allocations of one model load. Host-memory refusals are retried
// twice per load after clearing the array cache; memory-pressure warnings are waited out within
// a load-wide budget while swap growth and the worker limit are watched. The counters persist
// across calls, so keep one guard (or copies taken in order) for the whole load.
struct PLOVENFlashStagedLoadGuard {
    static constexpr double retryPauseSeconds = 0.1;
    static constexpr double pollIntervalSeconds = 0.25;
    static constexpr double warningBudgetSeconds = 24;
    static constexpr double warningAllowanceSeconds = 8;
    static constexpr double extendedWarningAllowanceSeconds = 16;
    static constexpr std::uint64_t swapGrowthAllowanceBytes = std::uint64_t{512} << 20;
    static constexpr std::uint64_t extensionMarginBytes = std::uint64_t{1} << 30;
    static constexpr std::uint64_t extensionPeakDropBytes = std::uint64_t{512} << 20;

    std::uint64_t initialSwapBytes = 0;
    std::int64_t remainingRetries = 2;
    double warningWaitUsed = 0;
    PLOVENFlashLoadStage stage;
    std::shared_ptr<PLOVENFlashLoadStatus> status;

    // Returns when the next allocation of `incrementalBytes` (0 between steps) may proceed. Throws
    // the cancellation error unchanged, or `PLOVENFlashLoadMemoryError` wrapped in `atStage`.
    void require(std::uint64_t incrementalBytes,
                 const PLOVENFlashHostEnvironment& environment = PLOVENFlashHostEnvironment::system());

    static std::optional<std::uint64_t> swapUsedBytes(
        const PLOVENFlashHostEnvironment& environment = PLOVENFlashHostEnvironment::system());

private:
    void admit(std::uint64_t bytes, const PLOVENFlashHostEnvironment& environment);
    void requireSwapWithinAllowance(const std::optional<std::uint64_t>& swapBytes) const;
};

}  // namespace ploven
