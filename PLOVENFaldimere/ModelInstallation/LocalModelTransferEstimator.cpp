/*
 * Converts progress fractions into completed bytes, a smoothed transfer rate and a time estimate.
 * Each update compares the new byte count with a stored baseline sample, and the baseline and rate
 * carry over to the next call, so reports must arrive in time order.
 */
#include "PLOVENFaldimere/ModelInstallation/LocalModelTransferEstimator.hpp"

#include <algorithm>
#include <cmath>

namespace ploven {

namespace {

// Reports closer together than this say more about scheduling than about the transfer rate.
constexpr double minimumSampleSeconds = 0.5;
constexpr double newRateWeight = 0.25;

}  // namespace

LocalModelTransferProgress LocalModelTransferEstimator::update(double fraction, std::int64_t totalBytes, Date at) {
    // Written as a negated comparison so that NaN also becomes 0.
    const double clamped = !(fraction > 0) ? 0.0 : std::min(fraction, 1.0);
    const double product = std::floor(clamped * static_cast<double>(totalBytes));
    std::int64_t done = 0;
    // Compared before the cast, so a full fraction yields the exact total even where double rounds
    // it.
    if (product >= static_cast<double>(totalBytes)) {
        done = std::max<std::int64_t>(totalBytes, 0);
    } else if (product > 0) {
        done = static_cast<std::int64_t>(product);
    }

    // A repeated or smaller count just resets the baseline and keeps the rate.
    if (lastSampleDate_ && lastCompletedBytes_ && done > *lastCompletedBytes_) {
        const double elapsed = at.secondsSinceReferenceDate() - lastSampleDate_->secondsSinceReferenceDate();
        // A report that comes too early leaves the baseline alone, so its bytes count in the next
        // sample.
        if (elapsed >= minimumSampleSeconds) {
            const double rate = static_cast<double>(done - *lastCompletedBytes_) / elapsed;
            if (std::isfinite(rate) && rate > 0) {
                // The first rate is taken whole; later, 4 followed by 8 gives 0.25 * 8 + 0.75 * 4
                // = 5.
                smoothedBytesPerSecond_ = smoothedBytesPerSecond_
                                              ? newRateWeight * rate + (1 - newRateWeight) * *smoothedBytesPerSecond_
                                              : rate;
            }
            lastSampleDate_ = at;
            lastCompletedBytes_ = done;
        }
    } else {
        lastSampleDate_ = at;
        lastCompletedBytes_ = done;
    }

    LocalModelTransferProgress progress{.completedBytes = done,
                                        .totalBytes = totalBytes,
                                        .bytesPerSecond = smoothedBytesPerSecond_,
                                        .estimatedRemainingSeconds = std::nullopt};
    if (smoothedBytesPerSecond_ && *smoothedBytesPerSecond_ > 0 && done < totalBytes) {
        progress.estimatedRemainingSeconds = static_cast<double>(totalBytes - done) / *smoothedBytesPerSecond_;
    }
    return progress;
}

}  // namespace ploven
