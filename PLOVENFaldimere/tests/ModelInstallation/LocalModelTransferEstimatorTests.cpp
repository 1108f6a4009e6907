/*
 * Feeds LocalModelTransferEstimator chosen fractions, totals and times and checks the bytes,
 * smoothed rate and time left it reports. The estimator remembers its last sample and rate between
 * updates, so the order of calls matters and each test or case makes its own.
 */
#include "PLOVENFaldimere/ModelInstallation/LocalModelTransferEstimator.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ploven::localModelTransferEstimatorTests {

Date at(double seconds) { return Date::fromSecondsSinceReferenceDate(1000 + seconds); }

TEST(LocalModelTransferEstimatorTests, SmoothsTheRateAndIgnoresReportsCloserThanHalfASecond) {
    constexpr std::int64_t total = 1000000000;
    struct Step {
        double fraction;
        double seconds;
        std::int64_t done;
        std::optional<double> rate;
        std::optional<double> remaining;
    };
    // The first report has nothing to compare with, so it has no rate. At 1 s, 10 MB in one second
    // gives 10e6, and 890 MB left takes 89 s. At 2 s the new 20e6 weighs a quarter: 0.25 * 20e6 +
    // 0.75 * 10e6 = 12.5e6. At 2.3 s the bytes move on but the rate stands.
    const std::vector<Step> steps{
        {0.1, 0, 100000000, std::nullopt, std::nullopt},
        {0.11, 1, 110000000, 10e6, 89},
        {0.13, 2, 130000000, 12.5e6, 69.6},
        {0.135, 2.3, 135000000, 12.5e6, 69.2},
        // Measured from the sample at 2 s, not from 2.3 s: (140e6 - 130e6) / 0.5 s.
        {0.14, 2.5, 140000000, 0.25 * 20e6 + 0.75 * 12.5e6, 860000000 / (0.25 * 20e6 + 0.75 * 12.5e6)},
    };
    LocalModelTransferEstimator estimator;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.seconds);
        const auto progress = estimator.update(step.fraction, total, at(step.seconds));
        EXPECT_EQ(progress.completedBytes, step.done);
        EXPECT_EQ(progress.totalBytes, total);
        ASSERT_EQ(progress.bytesPerSecond.has_value(), step.rate.has_value());
        if (step.rate) {
            EXPECT_NEAR(*progress.bytesPerSecond, *step.rate, 1e-3);
        }
        ASSERT_EQ(progress.estimatedRemainingSeconds.has_value(), step.remaining.has_value());
        if (step.remaining) {
            EXPECT_NEAR(*progress.estimatedRemainingSeconds, *step.remaining, 1e-6);
        }
    }
}

TEST(LocalModelTransferEstimatorTests, AFallingFractionMovesTheSampleAndKeepsTheRate) {
    LocalModelTransferEstimator estimator;
    estimator.update(0.5, 1000, at(0));
    estimator.update(0.6, 1000, at(1));  // 100 bytes a second
    // The count drops from 600 to 100 bytes, as when a transfer starts over. A negative speed is
    // not mixed in: the rate stays at 100.
    const auto restarted = estimator.update(0.1, 1000, at(2));
    EXPECT_EQ(restarted.completedBytes, 100);
    EXPECT_EQ(restarted.bytesPerSecond, 100.0);
    EXPECT_EQ(estimator.lastCompletedBytes(), 100);
    EXPECT_EQ(estimator.lastSampleDate(), at(2));

    // No new bytes in three seconds also moves the sample date without pulling the rate down.
    const auto same = estimator.update(0.1, 1000, at(5));
    EXPECT_EQ(estimator.lastSampleDate(), at(5));
    EXPECT_EQ(same.bytesPerSecond, 100.0);
}

TEST(LocalModelTransferEstimatorTests, ClampsFractionsAndReportsNoTimeLeftWhenNothingIsLeft) {
    struct Case {
        double fraction;
        std::int64_t total;
        std::int64_t done;
    };
    // Fractions are held between 0 and 1, and bytes are cut, not rounded: 0.9999 of 3 is 2.9997
    // and counts as 2. A total of 0 gives 0 bytes.
    for (const auto& [fraction, total, done] : std::vector<Case>{{-0.5, 1000, 0}, {1.0, 1000, 1000}, {1.7, 1000, 1000},
                                                                 {0.5, 0, 0}, {0.9999, 3, 2}}) {
        SCOPED_TRACE(fraction);
        LocalModelTransferEstimator estimator;
        // Seeds the first sample, without which the next update could not have a rate.
        estimator.update(0, total, at(0));
        const auto progress = estimator.update(fraction, total, at(1));
        EXPECT_EQ(progress.completedBytes, done);
        if (done >= total) {
            EXPECT_FALSE(progress.estimatedRemainingSeconds);
        }
        if (done > 0) {
            EXPECT_TRUE(progress.bytesPerSecond);
        }
    }
}

}  // namespace ploven::localModelTransferEstimatorTests
