/*
 * Follows recorded audio from the device's tap to the recogniser's stream, stage by stage: copying
 * a buffer, queuing it, converting its format, measuring its loudness, and the loop that joins
 * these. Synthetic buffers of known level make the expected numbers easy to work out. Errors are
 * thrown with a code, and a stream that ended with one throws it to its reader after the buffers
 * queued before it. The last test covers the gate that decides whether a device change is passed
 * on.
 */
#include "PLOVENFaldimere/VoiceInput/CompanionVoiceAudioPath.hpp"

#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace ploven::companionVoiceAudioPathTests {
namespace {

using Code = CompanionVoiceInputError::Code;
using Format = CompanionVoiceAudioFormat;
using Sample = CompanionVoiceSampleFormat;

const Format mono16k{16'000, 1, Sample::float32, true};

// An interleaved buffer of float samples (frames × channels values).
CompanionVoiceAudioBufferPointer floats(const Format& format, const std::vector<float>& values) {
    // A frame holds one value per channel, so six values in stereo make 3 frames. The values must
    // fill whole frames, because the division rounds down while the memcpy below copies every
    // value.
    auto buffer = CompanionVoiceAudioBuffer::make(format, std::uint32_t(values.size() / std::size_t(format.channelCount)));
    buffer->frameLength = std::uint32_t(values.size() / std::size_t(format.channelCount));
    std::memcpy(buffer->planes.front().data->data(), values.data(), values.size() * sizeof(float));
    return buffer;
}

CompanionVoiceAudioBufferPointer filled(const Format& format, std::uint32_t frames, float value) {
    return floats(format, std::vector<float>(std::size_t(frames) * std::size_t(format.channelCount), value));
}

// The root mean square of such a tone is its amplitude divided by the square root of 2, about
// 0.354 for the default 0.5; the conversion cases rely on this.
std::vector<float> sine(double frequency, double rate, std::size_t frames, float amplitude = 0.5F) {
    std::vector<float> values(frames);
    for (std::size_t i = 0; i < frames; ++i) values[i] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return values;
}

// Meant for mono float buffers: it takes frameLength values from the first plane, which in
// interleaved stereo would be only half of them.
std::vector<float> samplesOf(const std::vector<CompanionVoiceAudioBufferPointer>& buffers) {
    std::vector<float> samples;
    for (const auto& buffer : buffers) {
        const auto* data = reinterpret_cast<const float*>(buffer->planes.front().data->data());
        samples.insert(samples.end(), data, data + buffer->frameLength);
    }
    return samples;
}

// Measures from the given sample on, so a caller can leave out the start of a signal. The position
// must lie below the sample count, since an equal one would divide 0 by 0.
double rms(const std::vector<float>& samples, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(samples.size() - from));
}

// Turns a thrown voice error into its code, and a normal return into no value, so that both
// outcomes fit one comparison. Exceptions of other types pass through and fail the test.
template <typename F>
std::optional<Code> errorOf(F&& work) {
    try {
        work();
    } catch (const CompanionVoiceInputError& error) {
        return error.code();
    }
    return std::nullopt;
}

// A copy takes 1 to 16,384 frames. A wrong length and a wrong plane layout are told apart by their
// codes.
TEST(CompanionVoiceAudioPath, CopyKeepsTheTapsLimits) {
    struct Case {
        std::string name;
        CompanionVoiceAudioBufferPointer buffer;
        std::optional<Code> expected;
    };
    auto twoPlanes = filled(mono16k, 100, 0.25F);
    // An interleaved mono format has one plane, so repeating it makes one too many.
    twoPlanes->planes.push_back(twoPlanes->planes.front());
    auto noData = filled(mono16k, 100, 0.25F);
    noData->planes.front().data.reset();
    const std::vector<Case> cases{
        {"no frames", filled(mono16k, 0, 0), Code::audioUnavailable},
        {"16,385 frames", filled(mono16k, 16'385, 0), Code::audioUnavailable},
        {"16,384 frames", filled(mono16k, 16'384, 0.5F), std::nullopt},
        {"a plane more than its format has", twoPlanes, Code::audioConversion},
        {"a plane without data", noData, Code::audioConversion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompanionVoiceAudioBufferPointer copied;
        EXPECT_EQ(errorOf([&] { copied = CompanionVoiceAudioCallbacks::copy(*c.buffer); }), c.expected);
        if (!c.expected) {
            // The pointers must differ while length, format and bytes agree: the copy has storage
            // of its own.
            EXPECT_NE(copied, c.buffer);
            EXPECT_EQ(copied->frameLength, c.buffer->frameLength);
            EXPECT_EQ(copied->format, c.buffer->format);
            EXPECT_EQ(*copied->planes.front().data, *c.buffer->planes.front().data);
        }
    }
}

// The tap never waits: a buffer it cannot copy, or a 17th one while 16 wait, ends the raw stream with
// that error after the chunks buffered before it.
TEST(CompanionVoiceAudioPath, TapEndsTheRawStreamOnFailureOrOverflow) {
    struct Case {
        std::string name;
        std::vector<std::uint32_t> frames;
        std::size_t delivered;
        Code ending;
    };
    // In the first case the 512 frames are queued, the empty buffer ends the stream, and the third
    // buffer comes too late, so 1 is delivered. In the second, 16 buffers fill the stream and the
    // 17th ends it.
    for (const Case& c : std::vector<Case>{{"a buffer of no frames", {512, 0, 512}, 1, Code::audioUnavailable},
                                           {"one buffer more than the stream holds", std::vector<std::uint32_t>(17, 512), 16,
                                            Code::audioOverflow}}) {
        SCOPED_TRACE(c.name);
        auto raw = std::make_shared<CompanionVoiceRawChunkStream>();
        const auto tap = CompanionVoiceAudioCallbacks::makeTap(raw);
        // The tap is called outside errorOf, so a failure has to go into the stream and not be
        // thrown at the caller.
        for (const auto frames : c.frames) tap(*filled(mono16k, frames, 0.1F));
        std::size_t delivered = 0;
        // The stream has already ended, so reading first drains what was queued and then throws
        // the stored error.
        EXPECT_EQ(errorOf([&] {
                      while (raw->next()) ++delivered;
                  }),
                  c.ending);
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(raw->yield({}), CompanionVoiceYieldResult::terminated) << "an ended stream is not a full one";
    }
}

TEST(CompanionVoiceAudioPath, ConverterPassesEqualFormatsThroughAndResamplesOthers) {
    CompanionVoiceAudioConverter same(mono16k, mono16k);
    const auto buffer = filled(mono16k, 4'096, 0.5F);
    EXPECT_EQ(same.convert(buffer), buffer) << "the very same buffer";
    // Equal formats leave nothing held back, so there is no tail to flush.
    EXPECT_TRUE(same.flush().empty());

    // 4,096 frames at 48 kHz are 1,365.3 frames at 16 kHz; the bound of 1,430 is 64 more than that
    // rounded up.
    EXPECT_EQ(CompanionVoiceAudioConverter::outputCapacity(48'000, 16'000, 4'096), 1'430U);
    // A sample format that cannot be read is refused on construction, before any buffer arrives.
    EXPECT_EQ(errorOf([] { CompanionVoiceAudioConverter(Format{48'000, 2, Sample::other, true}, mono16k); }), Code::audioConversion);

    struct Case {
        std::string name;
        Format input;
        double frequency;
        double expectedRMS;
    };
    const Format stereo48k{48'000, 2, Sample::float32, true};
    // At 16 kHz the highest frequency that can be represented is 8 kHz. Without a filter the 10
    // kHz tone would fold back to 6 kHz and keep its level, so the expected 0 shows that it was
    // removed first.
    for (const Case& c : std::vector<Case>{
             {"a tone in the speech band keeps its level", {48'000, 1, Sample::float32, true}, 1'000, 0.5 / std::numbers::sqrt2},
             {"a tone above the new Nyquist frequency is filtered out", {48'000, 1, Sample::float32, true}, 10'000, 0},
             {"a tone from 22,050 Hz", {22'050, 1, Sample::float32, true}, 440, 0.5 / std::numbers::sqrt2},
             {"upsampling from 8 kHz", {8'000, 1, Sample::float32, true}, 300, 0.5 / std::numbers::sqrt2},
             {"stereo is averaged to mono", stereo48k, 1'000, 0.5 / std::numbers::sqrt2},
         }) {
        SCOPED_TRACE(c.name);
        CompanionVoiceAudioConverter converter(c.input, mono16k);
        const std::size_t inputFrames = std::size_t(c.input.sampleRate);  // one second
        const std::vector<float> tone = sine(c.frequency, c.input.sampleRate, inputFrames);
        std::vector<CompanionVoiceAudioBufferPointer> out;
        // The second is fed in tap-sized pieces, 11 full ones and a rest of 2,944 frames at 48
        // kHz, so the converter has to carry its state across buffer borders.
        for (std::size_t offset = 0; offset < inputFrames; offset += 4'096) {
            const std::size_t count = std::min<std::size_t>(4'096, inputFrames - offset);
            std::vector<float> values;
            for (std::size_t i = 0; i < count; ++i) {
                // Both stereo channels get the same value, so their average is the tone itself;
                // adding them up instead would double the level.
                for (int channel = 0; channel < c.input.channelCount; ++channel) values.push_back(tone[offset + i]);
            }
            const auto converted = converter.convert(floats(c.input, values));
            // A piece may yield no buffer yet; that is no error, and the total below still has to
            // come out right.
            if (!converted) continue;
            EXPECT_LE(converted->frameLength, CompanionVoiceAudioConverter::outputCapacity(c.input.sampleRate, 16'000, std::uint32_t(count)));
            EXPECT_EQ(converted->format, mono16k);
            out.push_back(converted);
        }
        // Flushing comes after the last piece and adds what the converter still holds, which the
        // count of 16,000 includes.
        for (auto& flushed : converter.flush()) {
            EXPECT_LE(flushed->frameLength, 1'024U);
            out.push_back(flushed);
        }
        const std::vector<float> samples = samplesOf(out);
        EXPECT_EQ(samples.size(), 16'000U) << "a second of audio stays a second";
        // The first 800 samples, 0.05 s, are left out so that the filter's start does not weigh on
        // the level.
        EXPECT_NEAR(rms(samples, 800), c.expectedRMS, 0.02);
    }
}

// A 16-bit recogniser format is written as rounded, limited 16-bit samples.
TEST(CompanionVoiceAudioPath, ConverterWritesSixteenBitSamples) {
    CompanionVoiceAudioConverter converter(Format{16'000, 2, Sample::float32, true}, Format::recognizerFormat());
    // The stereo frames average to 0.5, 2.0 and -0.5. The first becomes 16,384, the second is held
    // at 32,767 instead of wrapping round, and the third becomes -16,384.
    const auto converted = converter.convert(floats(Format{16'000, 2, Sample::float32, true}, {0.5F, 0.5F, 2.0F, 2.0F, -1.0F, 0.0F}));
    ASSERT_TRUE(converted);
    ASSERT_EQ(converted->frameLength, 3U);
    std::int16_t samples[3];
    std::memcpy(samples, converted->planes.front().data->data(), sizeof samples);
    EXPECT_EQ(samples[0], 16'384);
    EXPECT_EQ(samples[1], 32'767);
    EXPECT_EQ(samples[2], -16'384);
}

TEST(CompanionVoiceAudioPath, MeterReportsWholeBuffersOfAtLeastATenthOfASecond) {
    // One call to the meter ends in one of three ways: an error, no reading yet (both optionals
    // empty), or a level with the seconds it covers.
    struct Reading {
        std::optional<Code> error;
        std::optional<float> rms;
        double duration = 0;
    };
    struct Case {
        std::string name;
        std::vector<CompanionVoiceAudioBufferPointer> buffers;
        std::vector<Reading> readings;
    };
    const auto int16Buffer = [](std::uint32_t frames, std::int16_t value) {
        auto buffer = CompanionVoiceAudioBuffer::make(Format{16'000, 1, Sample::int16, true}, frames);
        buffer->frameLength = frames;
        // The plane stores bytes, so sample i starts at byte i * 2.
        for (std::uint32_t i = 0; i < frames; ++i) std::memcpy(buffer->planes.front().data->data() + i * 2, &value, 2);
        return buffer;
    };
    std::vector<float> square(1'600);
    // Alternating +1 and -1 averages to 0 but has a root mean square of 1, so a meter that took a
    // plain mean would fail.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 2 == 0 ? 1.0F : -1.0F;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At 16 kHz, 800 frames are 0.05 s: the first buffer only counts towards a reading, the second
    // completes 0.1 s, and the third starts afresh. Buffers are not cut, so 4,096 frames report
    // 0.256 s at once. After the refused nine-channel buffer the next reading is 0.5 over 0.1 s,
    // so nothing of the refused one was kept.
    const std::vector<Case> cases{
        {"buffers of 0.05 s report every second one", {filled(mono16k, 800, 0.5F), filled(mono16k, 800, 0.5F), filled(mono16k, 800, 0.5F)},
         {{std::nullopt, std::nullopt}, {std::nullopt, 0.5F, 0.1}, {std::nullopt, std::nullopt}}},
        {"a long buffer reports alone", {filled(mono16k, 4'096, 0.25F)}, {{std::nullopt, 0.25F, 0.256}}},
        {"a full-scale square wave", {floats(mono16k, square)}, {{std::nullopt, 1.0F, 0.1}}},
        {"samples beyond full scale count as full scale", {filled(mono16k, 1'600, 2.0F)}, {{std::nullopt, 1.0F, 0.1}}},
        {"16-bit samples of 16,384", {int16Buffer(1'600, 16'384)}, {{std::nullopt, 0.5F, 0.1}}},
        {"a sample that is not a number", {floats(mono16k, {0.1F, nan})}, {{Code::audioConversion, std::nullopt}}},
        {"nine channels, then a good buffer measured alone",
         {filled(Format{16'000, 9, Sample::float32, true}, 1'600, 1.0F), filled(mono16k, 1'600, 0.5F)},
         {{Code::audioUnavailable, std::nullopt}, {std::nullopt, 0.5F, 0.1}}},
        {"a rate of 7,999 Hz", {filled(Format{7'999, 1, Sample::float32, true}, 1'600, 0.5F)}, {{Code::audioUnavailable, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One meter serves all buffers of a case, since it adds up across calls, and each case
        // starts with a new one.
        CompanionVoiceAudioActivityMeter meter;
        for (std::size_t i = 0; i < c.buffers.size(); ++i) {
            std::optional<CompanionVoiceAudioActivityMeter::Activity> reading;
            EXPECT_EQ(errorOf([&] { reading = meter.consume(*c.buffers[i]); }), c.readings[i].error) << i;
            // Stops the test on a mismatch, because the lines below dereference both optionals.
            ASSERT_EQ(reading.has_value(), c.readings[i].rms.has_value()) << i;
            if (reading) {
                EXPECT_NEAR(reading->rms, *c.readings[i].rms, 1e-4) << i;
                EXPECT_NEAR(reading->duration, c.readings[i].duration, 1e-9) << i;
            }
        }
    }
}

// The conversion thread's loop: every chunk reaches the recogniser's stream in order, and the raw
// stream's error ends that stream too, after what came before it.
TEST(CompanionVoiceAudioPath, ConversionLoopCarriesChunksAndEndings) {
    const Format stereo{16'000, 2, Sample::float32, true};
    struct Case {
        std::string name;
        std::exception_ptr ending;
        std::optional<Code> expected;
    };
    for (const Case& c : std::vector<Case>{{"a normal end flushes and finishes", nullptr, std::nullopt},
                                           {"the tap's overflow", std::make_exception_ptr(CompanionVoiceInputError(Code::audioOverflow)),
                                            Code::audioOverflow}}) {
        SCOPED_TRACE(c.name);
        CompanionVoiceRawChunkStream raw;
        CompanionVoiceAnalyzerInputStream input;
        CompanionVoiceAudioConverter converter(stereo, mono16k);
        // The chunks and the ending are queued before the loop runs, so it can run on the test's
        // own thread and return without waiting for a producer.
        for (int i = 0; i < 3; ++i) raw.yield({filled(stereo, 800, 0.5F)});
        raw.finish(c.ending);
        std::vector<CompanionVoiceAudioActivityMeter::Activity> readings;
        const std::atomic<bool> cancelled{false};
        // The loop both throws the raw stream's error to its caller and passes it on to the
        // recogniser's stream, which is why the same code is expected here and again below.
        EXPECT_EQ(errorOf([&] {
                      runCompanionVoiceConversionLoop(raw, converter, input, [&](auto reading) { readings.push_back(reading); },
                                                      cancelled);
                  }),
                  c.expected);
        std::vector<CompanionVoiceAudioBufferPointer> delivered;
        EXPECT_EQ(errorOf([&] {
                      while (auto buffer = input.next()) delivered.push_back(*buffer);
                  }),
                  c.expected);
        EXPECT_EQ(delivered.size(), 3U);
        // Three chunks of 800 frames are 0.05 s each: the second completes a tenth of a second,
        // and the third is too short for another reading.
        ASSERT_EQ(readings.size(), 1U) << "one reading for 0.15 s of audio";
        EXPECT_NEAR(readings.front().rms, 0.5F, 1e-4);
    }
}

// A device change reaches the driver only while the gate is open, when it is reported and again
// when the main thread gets to it.
TEST(CompanionVoiceAudioPath, ConfigurationObserverFollowsTheGate) {
    auto gate = std::make_shared<CompanionVoiceCaptureGate>();
    int changes = 0;
    const auto observer = CompanionVoiceAudioCallbacks::makeConfigurationObserver(gate, [&] { ++changes; });
    // A new gate is closed. The short spin gives a wrongly queued call time to run before the
    // count is checked.
    observer();
    eventLoopTesting::spinFor(std::chrono::milliseconds(5));
    EXPECT_EQ(changes, 0) << "before capture runs";
    gate->setActive(true);
    observer();
    eventLoopTesting::spinFor(std::chrono::milliseconds(5));
    EXPECT_EQ(changes, 1);
    // The gate is open when this change is reported and closed before the event loop runs.
    // Checking only at the report would bring the count to 2.
    observer();
    gate->setActive(false);
    eventLoopTesting::spinFor(std::chrono::milliseconds(5));
    EXPECT_EQ(changes, 1) << "closed before the main thread got to it";
}

}  // namespace
}  // namespace ploven::companionVoiceAudioPathTests
