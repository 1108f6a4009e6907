/*
 * Carries captured audio from the capture callback to the recogniser's input stream. The tap
 * copies each buffer into a raw stream; the conversion loop takes the chunks out, mixes them to
 * mono, resamples them and yields the results, measuring their loudness on the way. The converter
 * and the meter keep state between buffers, so buffers must reach them in stream order, and the
 * converter must be flushed once after the last one. A stream that drops a buffer is ended with an
 * overflow error, so that no gap passes unnoticed. Configuration changes take a separate path
 * through the capture gate to the main thread.
 */
#include "PLOVENFaldimere/VoiceInput/CompanionVoiceAudioPath.hpp"

#include "PLOVENFaldimere/Foundation/MainThread.hpp"
#include "PLOVENFaldimere/Foundation/TaskContext.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace ploven {

namespace {

using Code = CompanionVoiceInputError::Code;

[[noreturn]] void raise(Code code) { throw CompanionVoiceInputError(code); }

// The sample at `index` of a plane, as a float; the plane's format is one of the four readable ones.
double sampleAt(const std::byte* data, CompanionVoiceSampleFormat format, std::size_t index) {
    switch (format) {
        case CompanionVoiceSampleFormat::float32: {
            float value;
            // The plane is raw bytes, so the value is copied out instead of being read through a
            // cast pointer, which would break the aliasing rules.
            std::memcpy(&value, data + index * sizeof value, sizeof value);
            return value;
        }
        case CompanionVoiceSampleFormat::float64: {
            double value;
            std::memcpy(&value, data + index * sizeof value, sizeof value);
            return value;
        }
        case CompanionVoiceSampleFormat::int16: {
            std::int16_t value;
            std::memcpy(&value, data + index * sizeof value, sizeof value);
            // Dividing by 32768 maps the lowest value, -32768, to exactly -1.0 and the highest,
            // 32767, to just under 1.0. The 32-bit case works the same way.
            return value / 32'768.0;
        }
        case CompanionVoiceSampleFormat::int32: {
            std::int32_t value;
            std::memcpy(&value, data + index * sizeof value, sizeof value);
            return value / 2'147'483'648.0;
        }
        case CompanionVoiceSampleFormat::other: break;
    }
    return 0;
}

// An unreadable sample format reports zero bytes per sample and so fails here. The rate has to be
// finite and positive because it is used as a divisor later.
bool isConvertibleFormat(const CompanionVoiceAudioFormat& format) {
    return format.bytesPerSample() > 0 && std::isfinite(format.sampleRate) && format.sampleRate > 0 &&
           format.channelCount >= 1 && format.channelCount <= 8;
}

}  // namespace

std::size_t CompanionVoiceAudioFormat::bytesPerSample() const {
    switch (commonFormat) {
        case CompanionVoiceSampleFormat::float32: return 4;
        case CompanionVoiceSampleFormat::float64: return 8;
        case CompanionVoiceSampleFormat::int16: return 2;
        case CompanionVoiceSampleFormat::int32: return 4;
        case CompanionVoiceSampleFormat::other: return 0;
    }
    return 0;
}

CompanionVoiceAudioFormat CompanionVoiceAudioFormat::recognizerFormat() {
    return {16'000, 1, CompanionVoiceSampleFormat::int16, true};
}

CompanionVoiceAudioBufferPointer CompanionVoiceAudioBuffer::make(const CompanionVoiceAudioFormat& format,
                                                                 std::uint32_t frameCapacity) {
    auto buffer = std::make_shared<CompanionVoiceAudioBuffer>();
    buffer->format = format;
    // Interleaved audio shares one plane, planar audio has one plane per channel. For 480 stereo
    // frames of int16 that is one plane of 1920 bytes or two of 960. The bytes start as zero, and
    // the caller has to set frameLength itself.
    const int planes = format.interleaved ? 1 : format.channelCount;
    const int channelsPerPlane = format.interleaved ? format.channelCount : 1;
    for (int plane = 0; plane < planes; ++plane) {
        buffer->planes.push_back(
            {channelsPerPlane, std::vector<std::byte>(std::size_t(frameCapacity) * channelsPerPlane * format.bytesPerSample())});
    }
    return buffer;
}

std::uint32_t CompanionVoiceAudioBuffer::frameCapacity() const {
    // Each condition here would otherwise lead to a null access or a division by zero. The first
    // plane stands for all: 1920 bytes with two int16 channels are 1920 / (2 * 2) = 480 frames.
    if (planes.empty() || !planes.front().data || planes.front().channelCount <= 0 || format.bytesPerSample() == 0) return 0;
    return static_cast<std::uint32_t>(planes.front().data->size() / (std::size_t(planes.front().channelCount) * format.bytesPerSample()));
}

bool CompanionVoiceCaptureGate::isActive() const {
    const std::lock_guard lock(lock_);
    return active_;
}

void CompanionVoiceCaptureGate::setActive(bool active) {
    // The flag is set and read from different threads, so both sides take the same lock.
    const std::lock_guard lock(lock_);
    active_ = active;
}

// Band-limited interpolation: each output sample is the input weighted by a Hann-windowed sinc whose
// cut-off sits just below the lower of the two Nyquist frequencies. Equal rates copy the samples.
class CompanionVoiceAudioConverter::Resampler {
public:
    // From 48 kHz to 16 kHz the step is 3 input samples per output, the scale 0.95 / 3, or about
    // 0.317, and the half width ceil(25.26) = 26. The 26 leading zeros give the first output a
    // full left side, and position_ starts just behind them, on the first real sample.
    Resampler(double inputRate, double outputRate)
        : inputRate_(inputRate), outputRate_(outputRate), step_(inputRate / outputRate),
          scale_(std::min(1.0, outputRate / inputRate) * 0.95), halfWidth_(static_cast<int>(std::ceil(8.0 / scale_))),
          history_(std::size_t(halfWidth_), 0.0F), position_(halfWidth_) {}

    void push(const std::vector<float>& samples, std::vector<float>& out) {
        inputCount_ += samples.size();
        if (inputRate_ == outputRate_) {
            out.insert(out.end(), samples.begin(), samples.end());
            outputCount_ += samples.size();
            return;
        }
        history_.insert(history_.end(), samples.begin(), samples.end());
        // No limit is needed here: production stops by itself when the input to the right of the
        // next output runs out. What remains waits in history_ for the next push.
        produce(out, std::numeric_limits<std::uint64_t>::max());
    }

    void flush(std::vector<float>& out) {
        if (inputRate_ == outputRate_) return;
        // The total output the whole input is worth, rounded up: 1000 samples from 48 kHz to 16
        // kHz give 334. Passing it as the limit keeps the zeros added below from producing extra
        // samples after the end.
        const auto expected = static_cast<std::uint64_t>(std::ceil(double(inputCount_) * outputRate_ / inputRate_));
        // The last outputs need halfWidth_ samples to their right that will never arrive, so
        // silence stands in for them.
        history_.insert(history_.end(), std::size_t(halfWidth_) * 2 + 2, 0.0F);
        produce(out, expected);
    }

private:
    void produce(std::vector<float>& out, std::uint64_t limit) {
        // The condition keeps the highest index read, centre + halfWidth_, inside history_. The
        // lowest stays in range because position_ never falls below halfWidth_.
        while (outputCount_ < limit && position_ + halfWidth_ < double(history_.size())) {
            const auto centre = static_cast<std::ptrdiff_t>(std::floor(position_));
            double sum = 0;
            for (std::ptrdiff_t i = centre - halfWidth_ + 1; i <= centre + halfWidth_; ++i) {
                sum += history_[std::size_t(i)] * kernel(position_ - double(i));
            }
            out.push_back(static_cast<float>(sum));
            ++outputCount_;
            position_ += step_;
        }
        // Drops the samples left of every future kernel and shifts position_ by the same whole
        // number, so its fractional part, and with it the phase between buffers, is kept. The half
        // width is more than eight steps, so even after the last advance the count cannot exceed
        // the size of history_.
        const auto consumed = static_cast<std::ptrdiff_t>(std::floor(position_)) - halfWidth_;
        if (consumed > 0) {
            history_.erase(history_.begin(), history_.begin() + consumed);
            position_ -= double(consumed);
        }
    }

    // The window falls to zero at the half width, which avoids a hard cut of the sinc. The factor
    // scale_ keeps the overall gain near 1, since a lower cut-off widens the sinc and would
    // otherwise make the sum larger. At x = 0 the quotient would be 0 / 0, so its limit of 1 is
    // used.
    double kernel(double x) const {
        if (std::abs(x) >= halfWidth_) return 0;
        const double s = std::numbers::pi * scale_ * x;
        const double sinc = s == 0 ? 1.0 : std::sin(s) / s;
        const double window = 0.5 * (1.0 + std::cos(std::numbers::pi * x / halfWidth_));
        return scale_ * sinc * window;
    }

    // The order of these declarations matters, because members are initialised in it: scale_ is
    // needed for halfWidth_, and halfWidth_ for history_ and position_.
    double inputRate_;
    double outputRate_;
    double step_;
    double scale_;
    int halfWidth_;
    // Input samples still needed; history_[0] lies halfWidth_ samples before the first output's time.
    std::vector<float> history_;
    // Index in history_ of the next output's time, usually between two samples.
    double position_;
    // Both counts cover the whole stream and are never reset, since flush() compares totals, not
    // single buffers.
    std::uint64_t inputCount_ = 0;
    std::uint64_t outputCount_ = 0;
};

CompanionVoiceAudioConverter::CompanionVoiceAudioConverter(const CompanionVoiceAudioFormat& input,
                                                           const CompanionVoiceAudioFormat& output)
    : input_(input), output_(output) {
    // Equal formats leave resampler_ empty, which convert() and flush() take as the sign to pass
    // audio through. That holds for any format, even one the checks below would refuse.
    if (input == output) return;
    const bool monoOutput = output.channelCount == 1 && (output.commonFormat == CompanionVoiceSampleFormat::int16 ||
                                                         output.commonFormat == CompanionVoiceSampleFormat::float32);
    if (!isConvertibleFormat(input) || !isConvertibleFormat(output) || !monoOutput) raise(Code::audioConversion);
    resampler_ = std::make_unique<Resampler>(input.sampleRate, output.sampleRate);
}

CompanionVoiceAudioConverter::~CompanionVoiceAudioConverter() = default;

std::uint32_t CompanionVoiceAudioConverter::outputCapacity(double inputRate, double outputRate, std::uint32_t inputFrames) {
    // 480 frames from 48 kHz to 16 kHz give 160 + 64 = 224. The spare frames leave room for
    // outputs that an earlier buffer could not complete yet.
    return static_cast<std::uint32_t>(std::ceil(outputRate * double(inputFrames) / inputRate)) + 64;
}

namespace {

// One output buffer of the mono samples from `offset`, at most `count` of them.
CompanionVoiceAudioBufferPointer makeOutput(const CompanionVoiceAudioFormat& format, const std::vector<float>& samples,
                                            std::size_t offset, std::size_t count, std::uint32_t capacity) {
    auto buffer = CompanionVoiceAudioBuffer::make(format, capacity);
    // Checked before anything is written, since the loop below copies raw bytes without a bound of
    // its own.
    if (count > capacity) raise(Code::audioConversion);
    std::byte* data = buffer->planes.front().data->data();
    for (std::size_t i = 0; i < count; ++i) {
        // Interpolation can overshoot the input's peaks. Without the clamp, a value above 1.0
        // would not fit into int16 after scaling; with it, 1.0 becomes 32767 and -1.0 becomes
        // -32767.
        const float value = std::clamp(samples[offset + i], -1.0F, 1.0F);
        if (format.commonFormat == CompanionVoiceSampleFormat::int16) {
            const auto sample = static_cast<std::int16_t>(std::lround(value * 32'767.0F));
            std::memcpy(data + i * sizeof sample, &sample, sizeof sample);
        } else {
            std::memcpy(data + i * sizeof value, &value, sizeof value);
        }
    }
    buffer->frameLength = static_cast<std::uint32_t>(count);
    return buffer;
}

}  // namespace

CompanionVoiceAudioBufferPointer CompanionVoiceAudioConverter::convert(const CompanionVoiceAudioBufferPointer& buffer) {
    // Without a resampler the caller gets the same shared buffer back, not a copy.
    if (!resampler_) return buffer;
    const std::uint32_t capacity = outputCapacity(input_.sampleRate, output_.sampleRate, buffer->frameLength);
    if (!(buffer->format == input_)) raise(Code::audioConversion);
    // Mono: the average of the channels of each frame.
    std::vector<float> mono(buffer->frameLength, 0.0F);
    const std::size_t sampleSize = input_.bytesPerSample();
    const std::size_t planeCount = input_.interleaved ? 1 : std::size_t(input_.channelCount);
    if (buffer->planes.size() != planeCount) raise(Code::audioConversion);
    for (std::size_t p = 0; p < planeCount; ++p) {
        const auto& plane = buffer->planes[p];
        const std::size_t channels = input_.interleaved ? std::size_t(input_.channelCount) : 1;
        // The plane must hold every frame that frameLength claims, because sampleAt() reads
        // without checking bounds.
        if (!plane.data || plane.data->size() < std::size_t(buffer->frameLength) * channels * sampleSize) {
            raise(Code::audioConversion);
        }
        for (std::uint32_t frame = 0; frame < buffer->frameLength; ++frame) {
            for (std::size_t c = 0; c < channels; ++c) {
                // In an interleaved plane the channels of a frame lie side by side: frame 2 of a
                // stereo buffer is read from indexes 4 and 5. In a planar one `channels` is 1, so
                // the index is just the frame, and the outer loop adds up the channels.
                const double value = sampleAt(plane.data->data(), input_.commonFormat, frame * channels + c);
                // A NaN or infinity counts as silence. Left in, it would enter the resampler's
                // history and spoil each output whose kernel covers it.
                mono[frame] += static_cast<float>(std::isfinite(value) ? value : 0.0);
            }
        }
    }
    for (float& sample : mono) sample /= float(input_.channelCount);
    std::vector<float> out;
    resampler_->push(mono, out);
    // Null means not enough input yet, not an error. From 48 kHz to 16 kHz the first output needs
    // 27 samples, so a shorter first buffer yields nothing and its samples wait in the resampler.
    if (out.empty()) return nullptr;
    return makeOutput(output_, out, 0, out.size(), capacity);
}

std::vector<CompanionVoiceAudioBufferPointer> CompanionVoiceAudioConverter::flush() {
    if (!resampler_) return {};
    constexpr std::size_t passFrames = 1'024;
    constexpr std::size_t maximumPasses = 32;
    std::vector<float> tail;
    resampler_->flush(tail);
    // The tail is handed out in buffers of at most 1024 frames, 2500 samples becoming 1024, 1024
    // and 452. A tail of more than 32 such buffers is refused before any is made.
    if (tail.size() > passFrames * maximumPasses) raise(Code::audioConversion);
    std::vector<CompanionVoiceAudioBufferPointer> buffers;
    for (std::size_t offset = 0; offset < tail.size(); offset += passFrames) {
        buffers.push_back(makeOutput(output_, tail, offset, std::min(passFrames, tail.size() - offset), passFrames));
    }
    return buffers;
}

// Collects energy over successive buffers and returns a reading only once at least 0.1 seconds
// have come together. Buffers of 1024 frames at 16 kHz last 0.064 seconds each, so the first
// returns none and the second a reading over 0.128 seconds.
std::optional<CompanionVoiceAudioActivityMeter::Activity> CompanionVoiceAudioActivityMeter::consume(
    const CompanionVoiceAudioBuffer& buffer) {
    const auto& format = buffer.format;
    if (buffer.frameLength < 1 || buffer.frameLength > maximumFrameLength || !std::isfinite(format.sampleRate) ||
        format.sampleRate < 8'000 || format.sampleRate > 192'000 || format.channelCount < 1 || format.channelCount > 8) {
        raise(Code::audioUnavailable);
    }
    const std::size_t sampleSize = format.bytesPerSample();
    double sum = 0;
    std::size_t total = 0;
    for (const auto& plane : buffer.planes) {
        const std::size_t n = std::size_t(std::max(plane.channelCount, 0)) * buffer.frameLength;
        // Rejects a plane without channels, with more than eight, or with fewer bytes than its
        // frames need, before any sample is read.
        if (n == 0 || n > 8 * std::size_t(buffer.frameLength) || !plane.data || sampleSize == 0 ||
            n * sampleSize > plane.data->size()) {
            raise(Code::audioConversion);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double value = sampleAt(plane.data->data(), format.commonFormat, i);
            // Stricter than convert(), which turns such values into silence: here a single one
            // ends the measurement with an error.
            if (!std::isfinite(value)) raise(Code::audioConversion);
            const double limited = std::clamp(value, -1.0, 1.0);
            sum += limited * limited;
        }
        total += n;
    }
    // The planes together must hold exactly the channels the format names, otherwise the mean
    // below would rest on the wrong number of samples.
    if (total != std::size_t(format.channelCount) * buffer.frameLength) raise(Code::audioConversion);
    const double duration = buffer.frameLength / format.sampleRate;
    // The mean square is weighted by the buffer's duration, so a long buffer counts for more than
    // a short one. Dividing by the total duration and taking the root gives the RMS level of the
    // whole span.
    accumulatedEnergy_ += sum / double(total) * duration;
    accumulatedDuration_ += duration;
    if (accumulatedDuration_ < 0.1) return std::nullopt;
    const Activity reading{static_cast<float>(std::sqrt(accumulatedEnergy_ / accumulatedDuration_)), accumulatedDuration_};
    // Each reading starts afresh, so spans do not overlap.
    accumulatedEnergy_ = 0;
    accumulatedDuration_ = 0;
    return reading;
}

CompanionVoiceAudioCallbacks::Tap CompanionVoiceAudioCallbacks::makeTap(std::shared_ptr<CompanionVoiceRawChunkStream> continuation) {
    // The lambda shares ownership of the stream, which therefore lives at least as long as the
    // tap.
    return [continuation](const CompanionVoiceAudioBuffer& buffer) {
        CompanionVoiceAudioBufferPointer copied;
        // A failed copy ends the stream with its error instead of letting the exception escape
        // into the capture callback, so the reader of the stream learns of it.
        try {
            copied = copy(buffer);
        } catch (...) {
            continuation->finish(std::current_exception());
            return;
        }
        if (continuation->yield(CompanionVoiceAudioChunk{std::move(copied)}) == CompanionVoiceYieldResult::dropped) {
            continuation->finish(std::make_exception_ptr(CompanionVoiceInputError(Code::audioOverflow)));
        }
    };
}

CompanionVoiceAudioBufferPointer CompanionVoiceAudioCallbacks::copy(const CompanionVoiceAudioBuffer& buffer) {
    if (buffer.frameLength < 1 || buffer.frameLength > maximumTapFrames) raise(Code::audioUnavailable);
    if (buffer.format.bytesPerSample() == 0 || buffer.format.channelCount < 1) raise(Code::audioUnavailable);
    auto copied = CompanionVoiceAudioBuffer::make(buffer.format, buffer.frameLength);
    // make() only sizes the planes, so the number of valid frames is carried over separately.
    copied->frameLength = buffer.frameLength;
    if (copied->planes.size() != buffer.planes.size()) raise(Code::audioConversion);
    for (std::size_t i = 0; i < buffer.planes.size(); ++i) {
        const auto& source = buffer.planes[i].data;
        auto& destination = copied->planes[i].data;
        if (!source || !destination || destination->size() < source->size()) raise(Code::audioConversion);
        std::copy(source->begin(), source->end(), destination->begin());
    }
    return copied;
}

std::function<void()> CompanionVoiceAudioCallbacks::makeConfigurationObserver(std::shared_ptr<CompanionVoiceCaptureGate> gate,
                                                                             std::function<void()> onChange) {
    // The gate is checked twice. The first check saves posting when capture is already inactive;
    // the second, on the main thread, catches a gate closed between the post and its execution.
    // Both lambdas hold the gate and the handler by value, so neither depends on the caller's
    // variables.
    return [gate, onChange] {
        if (!gate->isActive()) return;
        postToMainThread([gate, onChange] {
            if (gate->isActive()) onChange();
        });
    };
}

// Runs until the raw stream ends, an error occurs or cancellation is noticed. In each case `input`
// is finished, so its reader is not left waiting for more; after an error the exception also goes
// on to the caller.
void runCompanionVoiceConversionLoop(CompanionVoiceRawChunkStream& raw, CompanionVoiceAudioConverter& converter,
                                     CompanionVoiceAnalyzerInputStream& input,
                                     const std::function<void(CompanionVoiceAudioActivityMeter::Activity)>& activity,
                                     const std::atomic<bool>& cancelled) {
    const auto overflow = [] { return std::make_exception_ptr(CompanionVoiceInputError(Code::audioOverflow)); };
    CompanionVoiceAudioActivityMeter meter;
    try {
        while (auto chunk = raw.next()) {
            // The flag is looked at once per chunk, after next() has returned, so setting it does
            // not by itself end a wait inside next().
            if (cancelled) throw TaskCancelled();
            CompanionVoiceAudioBufferPointer converted = converter.convert(chunk->buffer);
            // The resampler is still gathering input, so there is nothing to pass on or measure.
            if (!converted) continue;
            // The buffer is passed on without a move because the meter still reads it on the next
            // line. The overflow error thrown here lands in the catch block below, which finishes
            // `input` with it.
            if (input.yield(converted) == CompanionVoiceYieldResult::dropped) std::rethrow_exception(overflow());
            if (auto reading = meter.consume(*converted)) activity(*reading);
        }
        // The resampler holds back the last samples until it has enough to their right, so without
        // this step the end of the speech would be missing. This tail is yielded but not metered.
        for (auto& flushed : converter.flush()) {
            if (input.yield(std::move(flushed)) == CompanionVoiceYieldResult::dropped) std::rethrow_exception(overflow());
        }
    } catch (...) {
        input.finish(std::current_exception());
        throw;
    }
    input.finish();
}

}  // namespace ploven
