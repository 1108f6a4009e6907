#include "Libraries/LM/Media/AudioConversion.hpp"
#include "Platform/Media/MediaError.hpp"
#include "Platform/tests/MediaTestWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace lm::audioConversionTests {

std::vector<std::uint8_t> ramp(int sampleRate, int channelCount, int frames) {
    std::vector<std::int16_t> samples;
    for (int n = 0; n < frames; ++n) {
        for (int c = 0; c < channelCount; ++c) {
            samples.push_back(static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 250.0 * n / sampleRate)));
        }
    }
    return platform::testing::wavFile(samples, sampleRate, channelCount);
}

TEST(AudioConversionTests, ModelAndSessionFormats) {
    EXPECT_EQ(modelAudioFormat, (AudioFormat{16000, 1, "lpcm"}));
    EXPECT_EQ(sessionAudioFormat, (AudioFormat{48000, 1, "lpcm"}));
    const platform::MediaSource stereo = platform::MediaSource::bytes(ramp(44100, 2, 44100));
    const struct {
        AudioFormat format;
        tensor::Shape shape;
    } cases[] = {{modelAudioFormat, {16000, 1}}, {sessionAudioFormat, {48000, 1}}, {{22050, 2, "lpcm"}, {22050, 2}}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.format.sampleRate);
        const tensor::Array samples = audioSamples(stereo, entry.format);
        EXPECT_EQ(samples.dtype(), tensor::Dtype::float32);
        ASSERT_EQ(samples.shape().size(), 2u);
        EXPECT_NEAR(double(samples.shape()[0]), double(entry.shape[0]), 32);
        EXPECT_EQ(samples.shape()[1], entry.shape[1]);
        float peak = 0;
        tensor::forEachElement<float>(samples, [&](float value) { peak = std::max(peak, std::fabs(value)); });
        EXPECT_NEAR(peak, 12000.0f / 32768.0f, 0.03f);
    }
}

TEST(AudioConversionTests, FrameLimitAndRefusedFormats) {
    const platform::MediaSource clip = platform::MediaSource::bytes(ramp(16000, 1, 2000));
    EXPECT_EQ(audioSamples(clip, modelAudioFormat, 2000).shape(), (tensor::Shape{2000, 1}));
    // One frame past the limit tells the caller the clip is longer, without decoding all of it.
    EXPECT_EQ(audioSamples(clip, modelAudioFormat, 1999).shape(), (tensor::Shape{2000, 1}));
    EXPECT_EQ(audioSamples(clip, modelAudioFormat, 100).shape(), (tensor::Shape{101, 1}));
    for (const AudioFormat& format : {AudioFormat{16000, 1, "aac "}, AudioFormat{16000.5, 1, "lpcm"},
                                      AudioFormat{0, 1, "lpcm"}, AudioFormat{16000, 0, "lpcm"}}) {
        SCOPED_TRACE(format.formatID);
        EXPECT_THROW(audioSamples(clip, format), platform::MediaError);
    }
    EXPECT_THROW(audioSamples(platform::MediaSource::bytes({'R', 'I', 'F', 'F'})), platform::MediaError);
}

}  // namespace lm::audioConversionTests
