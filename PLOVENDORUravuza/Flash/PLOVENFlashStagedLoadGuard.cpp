/*
 * Polls the host's memory admission until an allocation may proceed, or throws. A memory refusal
 * costs one of the load's retries, and a high-pressure warning opens a timed wait that ends after
 * two admissions in a row or when its time runs out. The retries left and the waiting time used
 * live in the guard and carry over to later calls, while the streak, the peak and the start time
 * belong to one call. Worker capacity is checked last, whichever way the loop was left.
 */
#include "PLOVENDORUravuza/Flash/PLOVENFlashStagedLoadGuard.hpp"

#include "PLOVENCore/Foundation/CheckedArithmetic.hpp"
#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashLoadMemoryError.hpp"
#include "PLOVENDORUravuza/Flash/PLOVENFlashResourceGuard.hpp"

#include <algorithm>

namespace ploven {

namespace {

const std::shared_ptr<spdlog::logger>& loadLog() {
    static const auto log = logger(serviceLogSubsystem, "QwenLoad");
    return log;
}

}  // namespace

void PLOVENFlashStagedLoadGuard::require(std::uint64_t bytes, const PLOVENFlashHostEnvironment& environment) {
    try {
        admit(bytes, environment);
    } catch (const PLOVENFlashLoadMemoryError& error) {
        throw PLOVENFlashLoadMemoryError::atStage(stage.diagnosticName(), environment.now(), error);
    }
}

std::optional<std::uint64_t> PLOVENFlashStagedLoadGuard::swapUsedBytes(const PLOVENFlashHostEnvironment& environment) {
    return environment.swapUsedBytes();
}

void PLOVENFlashStagedLoadGuard::requireSwapWithinAllowance(const std::optional<std::uint64_t>& swapBytes) const {
    using E = PLOVENFlashLoadMemoryError;
    if (!swapBytes) throw E(E::SwapReadingUnavailable{});
    // A swap level below the starting one counts as no growth, and growth of exactly 512 MiB still
    // passes.
    const std::uint64_t growth = saturatingSubtract(*swapBytes, initialSwapBytes);
    if (growth > swapGrowthAllowanceBytes) throw E(E::SwapGrowth{growth});
}

void PLOVENFlashStagedLoadGuard::admit(std::uint64_t bytes, const PLOVENFlashHostEnvironment& environment) {
    using E = PLOVENFlashLoadMemoryError;
    bool late = stage.isLate();
    bool warningSeen = false;
    std::optional<LocalHostMemoryAdmission> lastWarning;
    int admittedStreak = 0;
    std::uint64_t peakAvailableBytes = 0;
    double warningStart = 0;

    for (;;) {
        environment.checkCancellation();
        if (environment.thermalPressure()) throw E(E::ThermalPressure{});
        const LocalHostMemoryAdmission admission = PLOVENFlashResourceGuard::admitHost(bytes, true, environment);
        const double now = environment.uptime();

        bool refusedForMemory = false;
        const auto reason = admission.rejectionReason;
        if (!reason) {
            if (!warningSeen) break;
            ++admittedStreak;
        } else if (*reason == LocalMemoryReasonCode::insufficientHostMemory) {
            // With the default of 2 retries the third refusal throws, whichever calls the first
            // two fell in.
            if (remainingRetries == 0) throw E(E::Host{admission});
            --remainingRetries;
            environment.clearCache();
            admittedStreak = 0;
            // Before a warning there is no deadline to keep, so the pass ends after a short pause.
            // During one, the refusal goes on to the swap, worker and time checks below.
            if (!warningSeen) {
                environment.sleep(retryPauseSeconds);
                environment.checkCancellation();
                continue;
            }
            refusedForMemory = true;
        } else if (*reason == LocalMemoryReasonCode::pressureBlocksNewWork && admission.snapshot &&
                   admission.snapshot->pressure == LocalMemoryPressure::high) {
            // Only the first warning of a call starts the clock; a later one just resets the
            // streak, so alternating warnings and admissions cannot prolong the wait.
            if (!warningSeen) {
                warningSeen = true;
                environment.clearCache();
                if (status) status->setMessage(stage.message(true));
                loadLog()->info("Paused Qwen load during {}, next allocation {} bytes", stage.diagnosticName(), bytes);
                warningStart = now;
            }
            admittedStreak = 0;
            lastWarning = admission;
        } else {
            throw E(E::Host{admission});
        }

        // Waiting out a warning: swap and the worker limit may not degrade meanwhile.
        requireSwapWithinAllowance(environment.swapUsedBytes());
        PLOVENFlashResourceGuard::requireWorkerCapacity(bytes, environment.workerMemoryLimit(),
                                                        PLOVENFlashResourceGuard::workerOccupancy(environment));

        double allowance = warningAllowanceSeconds;
        bool extended = false;
        if (late) {
            const std::uint64_t available = admission.snapshot ? admission.snapshot->availableMemoryBytes : 0;
            peakAvailableBytes = std::max(peakAvailableBytes, available);
            std::uint64_t margin = saturatingSubtract(available, admission.protectedHeadroomBytes);
            margin = saturatingSubtract(margin, admission.pendingUnobservedBytes.value_or(0));
            margin = saturatingSubtract(margin, admission.requiredBytes);
            // The longer wait needs memory that holds steady and leaves room. With 12 GiB
            // available, 6 protected, 1 pending and 3 required, the margin is 2 GiB, which is
            // enough as long as availability is at most 512 MiB below its peak.
            if (peakAvailableBytes - available <= extensionPeakDropBytes && margin >= extensionMarginBytes) {
                allowance = extendedWarningAllowanceSeconds;
                extended = true;
            }
        }
        const double elapsed = now - warningStart;
        // The load-wide budget can cut the allowance: with 20 of 24 seconds used, 4 remain even
        // where 8 or 16 would apply.
        const double limit = std::min(warningBudgetSeconds - warningWaitUsed, allowance);
        if (admittedStreak >= 2 && elapsed <= limit) {
            warningWaitUsed += elapsed;
            if (status) status->setMessage(stage.message(false));
            loadLog()->info("Resumed Qwen load during {} after {:f} s", stage.diagnosticName(), elapsed);
            break;
        }
        if (elapsed >= limit) {
            if (refusedForMemory) throw E(E::Host{admission});
            throw E(E::WarningTimedOut{*lastWarning, elapsed, warningWaitUsed + elapsed});
        }
        // A late stage that lost its extension keeps the plain allowance for the rest of the call.
        late = extended;
        environment.sleep(std::min(limit - elapsed, pollIntervalSeconds));
    }

    // A call between steps gets its swap check here, since a loop that ended without a warning
    // made none.
    if (bytes == 0) requireSwapWithinAllowance(swapUsedBytes(environment));
    PLOVENFlashResourceGuard::requireWorkerCapacity(bytes, environment);
}

}  // namespace ploven
