#pragma once

#include "PLOVENCore/Foundation/Date.hpp"

#include <cstdint>
#include <optional>

namespace ploven {

// What the library publishes of one running download.
struct LocalModelTransferProgress {
    std::int64_t completedBytes = 0;
    std::int64_t totalBytes = 0;
    std::optional<double> bytesPerSecond;
    std::optional<double> estimatedRemainingSeconds;

    friend bool operator==(const LocalModelTransferProgress&, const LocalModelTransferProgress&) = default;
};

// Turns one installation's stream of progress fractions into bytes done, a smoothed rate and the time
// left. A fresh estimator per installation run; the caller supplies the time of each report.
class LocalModelTransferEstimator {
public:
    LocalModelTransferProgress update(double fraction, std::int64_t totalBytes, Date at);

    const std::optional<Date>& lastSampleDate() const { return lastSampleDate_; }
    const std::optional<std::int64_t>& lastCompletedBytes() const { return lastCompletedBytes_; }
    const std::optional<double>& smoothedBytesPerSecond() const { return smoothedBytesPerSecond_; }

private:
    std::optional<Date> lastSampleDate_;
    std::optional<std::int64_t> lastCompletedBytes_;
    std::optional<double> smoothedBytesPerSecond_;
};

}  // namespace ploven
