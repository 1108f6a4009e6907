/*
 * Checks which moments of a video are sampled and that the decoded frames belong to them.
 * videoSampleTimes is tested by itself on durations, rates and limits, including ones it must
 * refuse. sampleVideo then runs on an encoded clip whose grey level tells the frame index, so a
 * frame taken from the wrong moment shows up in its pixels.
 */
#include "Libraries/LM/Media/VideoSampling.hpp"
#include "Platform/Media/MediaError.hpp"
#include "Platform/tests/MediaTestWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lm::videoSamplingTests {

std::vector<double> spaced(int count, double step) {
    std::vector<double> times;
    // Multiplying, unlike adding the step repeatedly, keeps rounding errors from building up over
    // the list.
    for (int i = 0; i < count; ++i) times.push_back(i * step);
    return times;
}

TEST(VideoSamplingTests, SampleTimesFollowRateAndLimit) {
    const struct {
        const char* name;
        double duration, rate;
        std::optional<int> maximum;
        std::vector<double> times;
    } cases[] = {
        {"two per second, 3 s", 3.0, 2, std::nullopt, spaced(6, 0.5)},
        {"two per second, 2.2 s: ceiling(4.4)", 2.2, 2, std::nullopt, spaced(5, 0.5)},
        {"two per second, 0.2 s", 0.2, 2, std::nullopt, {0.0}},
        {"two per second, 10.1 s", 10.1, 2, std::nullopt, spaced(21, 0.5)},
        {"one per second under a limit of 60", 10.0, 1, 60, spaced(10, 1.0)},
        {"a 0.5 s clip at 2 per second", 0.5, 2, 60, {0.0}},
        {"a clip shorter than 1/30 s at 30", 0.01, 30, 60, {0.0}},
        {"32 frames over 10 s", 10.0, 3.2, 32, spaced(32, 0.3125)},
        {"32 frames over 100 s", 100.0, 0.32, 32, spaced(32, 3.125)},
        {"a limit spreads the frames over the whole video", 120.0, 1, 20, spaced(20, 6.0)},
    };
    // The count is duration times rate, rounded up, then capped by the maximum: 2.2 s at 2 per
    // second is 4.4, so 5 times from 0 to 2.0. When the cap applies, the step widens: 120 s at 1
    // per second with at most 20 frames gives one every 6 s.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::vector<double> times = videoSampleTimes(entry.duration, entry.rate, entry.maximum);
        // A fatal check, because the loop indexes both lists by the same i.
        ASSERT_EQ(times.size(), entry.times.size());
        for (std::size_t i = 0; i < times.size(); ++i) {
            EXPECT_NEAR(times[i], entry.times[i], 1e-9);
            // Strictly less, since a time equal to the duration would lie past the last frame.
            EXPECT_LT(times[i], entry.duration);
        }
    }
}

TEST(VideoSamplingTests, ImpossiblePlansAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double duration, rate;
        std::optional<int> maximum;
    } cases[] = {{0, 1, {}}, {-1, 1, {}}, {nan, 1, {}}, {infinity, 1, 10}, {1, 0, {}}, {1, nan, {}},
                 {1, -2, {}}, {1, 1, 0}, {1e6, 1, {}}};
    // An infinite duration is refused even with a maximum of 10, while 1e6 s at 1 per second is
    // refused when it has no maximum.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.duration);
        EXPECT_THROW(videoSampleTimes(entry.duration, entry.rate, entry.maximum), platform::MediaError);
    }
    EXPECT_EQ(videoSampleTimes(1e6, 1, 32).size(), 32u);  // a limit keeps a long video's plan small
}

TEST(VideoSamplingTests, DecodesTheFramesOfThePlan) {
    using platform::testing::testFrameIndex;
    // 30 frames at 10 per second last 3 s. Sampling at 2 per second then gives 6 frames, 5 clip
    // frames apart.
    const std::vector<std::uint8_t> clip = platform::testing::encodeMedia(
        "mp4", platform::testing::TestVideo{.frameCount = 30, .framesPerSecond = 10, .width = 64, .height = 48},
        std::nullopt);
    int processed = 0;
    const ProcessedFrames result = sampleVideo(platform::MediaSource::bytes(clip),
                                               VideoSamplingOptions{.targetFramesPerSecond = 2,
                                                                    .maximumFrameSize = {32, 32},
                                                                    .frameProcessing = [&](tensor::Array frame) {
                                                                        ++processed;
                                                                        return frame;
                                                                    }});
    EXPECT_NEAR(result.totalDuration, 3.0, 0.05);
    ASSERT_EQ(result.frames.size(), 6u);
    ASSERT_EQ(result.timestamps.size(), 6u);
    // The processing callback must run once per returned frame.
    EXPECT_EQ(processed, 6);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(result.timestamps[i], 0.5 * i, 1e-9);
        const tensor::Array& frame = result.frames[i];
        // The 64 by 48 clip is fitted into 32 by 32 with its proportions kept, giving 32 wide and
        // 24 high.
        ASSERT_EQ(frame.shape(), (tensor::Shape{24, 32, 3}));
        ASSERT_EQ(frame.dtype(), tensor::Dtype::float32);
        // Grey level 8 × index in 0 … 1: frame 5 × i of the clip.
        const float centre = frame.data<float>()[(12 * 32 + 16) * 3];
        // For i = 3 the frame is number 15 with grey level 120, and 120 / 8 gives 15 back. The
        // tolerance of half an index absorbs coding loss but still rejects a neighbouring frame.
        EXPECT_NEAR(centre * 255.0f / 8.0f, 5.0f * i, 0.5f);
    }
    EXPECT_THROW(sampleVideo(platform::MediaSource::bytes({0, 1, 2}), {}), platform::MediaError);
}

}  // namespace lm::videoSamplingTests
