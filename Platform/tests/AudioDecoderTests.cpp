#include "Platform/Media/AudioDecoder.hpp"
#include "Platform/Media/MediaError.hpp"
#include "Platform/tests/MediaTestWriter.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace platform::audioDecoderTests {

using platform::testing::encodeMedia;
using platform::testing::TestAudio;
using platform::testing::TestVideo;
using platform::testing::wavFile;

// Upward zero crossings per second of the first channel: the tone's frequency.
double toneFrequency(const DecodedAudio& audio) {
    int crossings = 0;
    for (std::int64_t i = 1; i < audio.frameCount; ++i) {
        const float before = audio.samples[static_cast<std::size_t>((i - 1) * audio.channelCount)];
        const float now = audio.samples[static_cast<std::size_t>(i * audio.channelCount)];
        crossings += before < 0 && now >= 0;
    }
    return crossings * double(audio.sampleRate) / double(audio.frameCount);
}

float peak(const DecodedAudio& audio) {
    float largest = 0;
    for (float sample : audio.samples) largest = std::max(largest, std::fabs(sample));
    return largest;
}

std::vector<std::int16_t> tone(int sampleRate, int channelCount, double seconds, double frequency) {
    std::vector<std::int16_t> samples;
    for (int n = 0; n < static_cast<int>(seconds * sampleRate); ++n) {
        for (int c = 0; c < channelCount; ++c) {
            samples.push_back(static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * frequency * n / sampleRate)));
        }
    }
    return samples;
}

TEST(AudioDecoderTests, ConvertsRateAndChannelsKeepingTheTone) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        AudioOutputFormat format;
        double seconds;
        double tolerance;  // frames: lossy codecs add or drop a priming block
        double frequency;
    } cases[] = {
        {"WAV 8 kHz mono to 16 kHz mono", wavFile(tone(8000, 1, 2.0, 500), 8000, 1), {16000, 1}, 2.0, 32, 500},
        {"WAV 44.1 kHz stereo to 48 kHz mono", wavFile(tone(44100, 2, 1.0, 441), 44100, 2), {48000, 1}, 1.0, 32, 441},
        {"AAC 44.1 kHz stereo to 16 kHz mono", encodeMedia("m4a", std::nullopt, TestAudio{.seconds = 1.5}), {16000, 1},
         1.5, 1200, 441},
        {"FLAC 22.05 kHz mono to 48 kHz stereo",
         encodeMedia("flac", std::nullopt, TestAudio{.sampleRate = 22050, .channelCount = 1, .codec = "flac"}),
         {48000, 2}, 1.0, 32, 441},
        {"the audio of a video", encodeMedia("mp4", TestVideo{.frameCount = 5}, TestAudio{.seconds = 0.5}), {16000, 1},
         0.5, 1200, 441},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const DecodedAudio audio = decodeAudio(MediaSource::bytes(entry.file), entry.format);
        EXPECT_EQ(audio.sampleRate, entry.format.sampleRate);
        EXPECT_EQ(audio.channelCount, entry.format.channelCount);
        EXPECT_FALSE(audio.truncated);
        EXPECT_EQ(audio.samples.size(), static_cast<std::size_t>(audio.frameCount * audio.channelCount));
        EXPECT_NEAR(double(audio.frameCount), entry.seconds * entry.format.sampleRate, entry.tolerance);
        EXPECT_NEAR(toneFrequency(audio), entry.frequency, entry.frequency * 0.02);
        // Every source holds the same tone at about half of full scale in each channel: remixing
        // averages down to mono and copies mono up, so the level stays.
        EXPECT_NEAR(peak(audio), 0.49f, 0.03f);
    }
}

TEST(AudioDecoderTests, StopsJustPastTheFrameLimit) {
    const MediaSource source = MediaSource::bytes(wavFile(tone(16000, 1, 2.0, 500), 16000, 1));
    const DecodedAudio cut = decodeAudio(source, {16000, 1}, 1000);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.frameCount, 1001);
    EXPECT_EQ(cut.samples.size(), 1001u);
    const DecodedAudio whole = decodeAudio(source, {16000, 1}, 32000);  // exactly the limit is not cut
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(whole.frameCount, 32000);
    EXPECT_EQ(std::vector<float>(whole.samples.begin(), whole.samples.begin() + 1001), cut.samples);
}

TEST(AudioDecoderTests, BadInputGivesClearErrors) {
    const auto kindOf = [](const std::vector<std::uint8_t>& bytes, AudioOutputFormat format) {
        try {
            decodeAudio(MediaSource::bytes(bytes, "clip"), format);
        } catch (const MediaError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "decoded";
        return MediaError::Kind::invalidArgument;
    };
    const std::vector<std::uint8_t> wav = wavFile(tone(8000, 1, 0.1, 500), 8000, 1);
    EXPECT_EQ(kindOf(wav, {0, 1}), MediaError::Kind::invalidArgument);
    EXPECT_EQ(kindOf(wav, {16000, 0}), MediaError::Kind::invalidArgument);
    EXPECT_EQ(kindOf(encodeMedia("mp4", TestVideo{.frameCount = 2}, std::nullopt), {16000, 1}), MediaError::Kind::noStream);
    EXPECT_EQ(kindOf({'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'}, {16000, 1}), MediaError::Kind::unsupportedFormat);
    // A WAV cut inside its header, and one cut inside its samples: an error, or what is there.
    EXPECT_THROW(decodeAudio(MediaSource::bytes(std::vector<std::uint8_t>(wav.begin(), wav.begin() + 30)), {16000, 1}),
                 MediaError);
    const DecodedAudio half =
        decodeAudio(MediaSource::bytes(std::vector<std::uint8_t>(wav.begin(), wav.begin() + 44 + 800)), {8000, 1});
    EXPECT_EQ(half.frameCount, 400);
}

}  // namespace platform::audioDecoderTests
