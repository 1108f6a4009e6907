#pragma once

// The microphone's way to the recogniser. The capture thread's tap copies every buffer into the raw
// chunk stream; the conversion thread converts each chunk to the recogniser's format, writes it into
// the recogniser's input stream and measures its loudness for end-of-turn detection; the capture gate
// lets a device change reach the driver only while a recording is armed. Both streams hold at most 16
// elements and refuse the newest when full: a consumer that falls behind ends the recording with
// `audioOverflow` instead of blocking the capture thread or growing memory.

#include "PLOVENFaldimere/VoiceInput/CompanionVoiceInputError.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ploven {

enum class CompanionVoiceSampleFormat { float32, float64, int16, int32, other };

struct CompanionVoiceAudioFormat {
    double sampleRate = 0;
    int channelCount = 0;
    CompanionVoiceSampleFormat commonFormat = CompanionVoiceSampleFormat::int16;
    // One plane holding every channel; otherwise one plane per channel.
    bool interleaved = true;

    friend bool operator==(const CompanionVoiceAudioFormat&, const CompanionVoiceAudioFormat&) = default;

    // 0 for `other`.
    std::size_t bytesPerSample() const;
    // What the recogniser takes: 16 kHz mono 16-bit.
    static CompanionVoiceAudioFormat recognizerFormat();
};

// PCM audio in a format: its planes (each with the number of channels it holds and its bytes, absent
// when the buffer carries no data) and its frame length.
struct CompanionVoiceAudioBuffer {
    struct Plane {
        int channelCount = 0;
        std::optional<std::vector<std::byte>> data;
    };

    CompanionVoiceAudioFormat format;
    std::uint32_t frameLength = 0;
    std::vector<Plane> planes;

    // Zeroed planes for `frameCapacity` frames in the format's layout, frame length 0.
    static std::shared_ptr<CompanionVoiceAudioBuffer> make(const CompanionVoiceAudioFormat& format,
                                                           std::uint32_t frameCapacity);
    // Frames the planes have room for.
    std::uint32_t frameCapacity() const;
};

using CompanionVoiceAudioBufferPointer = std::shared_ptr<CompanionVoiceAudioBuffer>;

// A private copy of one tap buffer, handed from the capture thread to the conversion thread.
struct CompanionVoiceAudioChunk {
    CompanionVoiceAudioBufferPointer buffer;
};

enum class CompanionVoiceYieldResult { enqueued, dropped, terminated };

// A stream of at most 16 waiting elements between two threads. Writers never wait: a full stream
// refuses the newest element and keeps the oldest. The reader waits for the next element, the end
// (none) or the ending error, which it gets after the elements buffered before it.
template <typename T>
class CompanionVoiceAudioStream {
public:
    static constexpr std::size_t capacity = 16;

    CompanionVoiceYieldResult yield(T element) {
        {
            const std::lock_guard lock(mutex_);
            if (ended_) return CompanionVoiceYieldResult::terminated;
            if (elements_.size() >= capacity) return CompanionVoiceYieldResult::dropped;
            elements_.push_back(std::move(element));
        }
        changed_.notify_one();
        return CompanionVoiceYieldResult::enqueued;
    }

    // Ends the stream, normally or with `error`; only the first end counts.
    void finish(std::exception_ptr error = nullptr) {
        {
            const std::lock_guard lock(mutex_);
            if (ended_) return;
            ended_ = true;
            error_ = std::move(error);
        }
        changed_.notify_all();
    }

    std::optional<T> next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !elements_.empty() || ended_; });
        if (!elements_.empty()) {
            T element = std::move(elements_.front());
            elements_.pop_front();
            return element;
        }
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> elements_;
    bool ended_ = false;
    std::exception_ptr error_;
};

using CompanionVoiceRawChunkStream = CompanionVoiceAudioStream<CompanionVoiceAudioChunk>;
using CompanionVoiceAnalyzerInputStream = CompanionVoiceAudioStream<CompanionVoiceAudioBufferPointer>;

// Arms the device-change report of one recording; opened once capture runs, closed when the run ends,
// never reopened. The lock is the audio path's only one.
class CompanionVoiceCaptureGate {
public:
    bool isActive() const;
    void setActive(bool active);

private:
    mutable std::mutex lock_;
    bool active_ = false;
};

// The recogniser's format from the device's: mono by averaging the channels, a windowed-sinc
// resampler (no priming, so the first output sample lines up with the first input sample) and the
// output's sample type. Equal formats pass through untouched. One per recording; its thread only.
class CompanionVoiceAudioConverter {
public:
    // Throws `audioConversion` when it cannot convert between the two.
    CompanionVoiceAudioConverter(const CompanionVoiceAudioFormat& input, const CompanionVoiceAudioFormat& output);
    ~CompanionVoiceAudioConverter();

    // The converted buffer (the input itself when passing through), none when no frame came out yet.
    CompanionVoiceAudioBufferPointer convert(const CompanionVoiceAudioBufferPointer& buffer);
    // The frames still held, in buffers of at most 1,024 frames; empty when passing through.
    std::vector<CompanionVoiceAudioBufferPointer> flush();

    bool isPassThrough() const { return !resampler_; }
    // Room for the frames `inputFrames` can give: ceil(out rate × frames ÷ in rate) + 64.
    static std::uint32_t outputCapacity(double inputRate, double outputRate, std::uint32_t inputFrames);

    class Resampler;

private:
    std::unique_ptr<Resampler> resampler_;
    CompanionVoiceAudioFormat input_;
    CompanionVoiceAudioFormat output_;
};

// Loudness over windows of at least 0.1 s of whole buffers.
class CompanionVoiceAudioActivityMeter {
public:
    struct Activity {
        float rms = 0;
        double duration = 0;
    };

    static constexpr std::uint32_t maximumFrameLength = 16'384 * 24 + 64;

    // A reading once the buffers measured since the last one reach 0.1 s. Throws `audioUnavailable`
    // for a length, rate or channel count out of range and `audioConversion` for an inconsistent or
    // unreadable buffer, leaving the window as it was.
    std::optional<Activity> consume(const CompanionVoiceAudioBuffer& buffer);

private:
    double accumulatedEnergy_ = 0;
    double accumulatedDuration_ = 0;
};

struct CompanionVoiceAudioCallbacks {
    static constexpr std::uint32_t maximumTapFrames = 16'384;

    using Tap = std::function<void(const CompanionVoiceAudioBuffer&)>;

    // For the capture thread: copies each buffer into the raw stream; a copy that fails, or a stream
    // that is full, ends the stream with that error (`audioOverflow` when full).
    static Tap makeTap(std::shared_ptr<CompanionVoiceRawChunkStream> continuation);
    // Same format, frame length and bytes. Throws `audioUnavailable` for 0 or more than 16,384 frames and
    // `audioConversion` for planes that do not match.
    static CompanionVoiceAudioBufferPointer copy(const CompanionVoiceAudioBuffer& buffer);
    // For the thread that reports a device change: `onChange` runs on the main thread, only while the
    // gate is open both when the change is reported and when the main thread gets to it.
    static std::function<void()> makeConfigurationObserver(std::shared_ptr<CompanionVoiceCaptureGate> gate,
                                                           std::function<void()> onChange);
};

// The conversion thread's work: every chunk converted into the input stream and measured; `activity`
// gets each reading on that thread. On the raw stream's normal end the converter is flushed (the
// flushed frames are not measured) and the input stream finished; on any error, also a cancellation
// seen through `cancelled`, the input stream ends with that error, which is then thrown.
void runCompanionVoiceConversionLoop(CompanionVoiceRawChunkStream& raw, CompanionVoiceAudioConverter& converter,
                                     CompanionVoiceAnalyzerInputStream& input,
                                     const std::function<void(CompanionVoiceAudioActivityMeter::Activity)>& activity,
                                     const std::atomic<bool>& cancelled);

}  // namespace ploven
