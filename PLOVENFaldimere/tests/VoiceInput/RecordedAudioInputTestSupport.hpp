#pragma once

// A microphone that plays a recording: an input for the capture engine that negotiates formats and
// delivers the way Qt's PulseAudio source does. Its capture device is opened unbuffered, is not
// sequential and answers 0 to bytesAvailable; every 50 ms it signals readyRead, and a read then gives
// what real time has captured so far, in periods of 50 ms. After the recording it captures silence,
// as a microphone in a quiet room does. The recordings are WAV files the build speaks with espeak-ng.

#include "PLOVENFaldimere/VoiceInput/QtAudioCaptureEngine.hpp"

#include <QAudioFormat>
#include <QElapsedTimer>
#include <QIODevice>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven::recordedAudioTesting {

// PCM audio and its format.
struct Recording {
    QAudioFormat format;
    std::vector<std::byte> bytes;

    double seconds() const { return double(bytes.size()) / format.bytesPerFrame() / format.sampleRate(); }
};

// A WAV file of 16-bit integer or 32-bit float samples.
inline Recording readWAV(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto number = [&](std::size_t at, std::size_t size) {
        if (at + size > data.size()) throw std::runtime_error("a short WAV file: " + path.string());
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t(std::uint8_t(data[at + i])) << (8 * i);
        return value;
    };
    if (data.size() < 12 || std::string(data.data(), 4) != "RIFF" || std::string(data.data() + 8, 4) != "WAVE") {
        throw std::runtime_error("not a WAV file: " + path.string());
    }
    Recording recording;
    for (std::size_t at = 12; at + 8 <= data.size();) {
        const std::string chunk(data.data() + at, 4);
        const std::size_t size = number(at + 4, 4);
        const std::size_t body = at + 8;
        if (chunk == "fmt ") {
            // WAVE_FORMAT_EXTENSIBLE names its sample type in the first two bytes of its subformat.
            const std::uint32_t tag = number(body, 2) == 0xFFFE ? number(body + 24, 2) : number(body, 2);
            const std::uint32_t bits = number(body + 14, 2);
            recording.format.setChannelCount(int(number(body + 2, 2)));
            recording.format.setSampleRate(int(number(body + 4, 4)));
            if (tag == 1 && bits == 16) {
                recording.format.setSampleFormat(QAudioFormat::Int16);
            } else if (tag == 3 && bits == 32) {
                recording.format.setSampleFormat(QAudioFormat::Float);
            } else {
                throw std::runtime_error("a WAV sample type other than 16-bit integer or 32-bit float: " + path.string());
            }
        } else if (chunk == "data") {
            const auto* begin = reinterpret_cast<const std::byte*>(data.data() + body);
            recording.bytes.assign(begin, begin + std::min(size, data.size() - body));
        }
        at = body + size + size % 2;
    }
    if (!recording.format.isValid() || recording.bytes.empty()) throw std::runtime_error("a WAV file without audio: " + path.string());
    return recording;
}

// What the tests learn of a capture while it runs.
struct Playback {
    std::atomic<int> captures{0};
    // Set once the whole recording was captured.
    std::atomic<bool> played{false};
    std::atomic<std::int64_t> playedAtNanoseconds{0};

    std::chrono::steady_clock::time_point playedAt() const {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(playedAtNanoseconds.load()));
    }
};

class RecordedAudioDevice final : public QIODevice {
public:
    static constexpr std::chrono::milliseconds period{50};

    RecordedAudioDevice(std::shared_ptr<const Recording> recording, std::shared_ptr<Playback> playback, QObject* parent)
        : QIODevice(parent), recording_(std::move(recording)), playback_(std::move(playback)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        clock_.start();
        timer_.setInterval(period);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // Whole periods of real time since the start, however late this tick is.
            const auto periods = std::size_t(clock_.elapsed() / period.count());
            const auto periodBytes = std::size_t(recording_->format.bytesForDuration(std::chrono::microseconds(period).count()));
            captured_ = periods * periodBytes;
            emit readyRead();
        });
        timer_.start();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const std::size_t count = std::min(std::size_t(maxSize), captured_ - delivered_);
        const std::size_t size = recording_->bytes.size();
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = delivered_ + i;
            data[i] = at < size ? char(recording_->bytes[at]) : '\0';
        }
        delivered_ += count;
        if (delivered_ >= size && !playback_->played) {
            playback_->playedAtNanoseconds = std::chrono::steady_clock::now().time_since_epoch().count();
            playback_->played = true;
        }
        return qint64(count);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // Shared: the device goes on its own thread, maybe after the input.
    std::shared_ptr<const Recording> recording_;
    std::shared_ptr<Playback> playback_;
    QElapsedTimer clock_;
    QTimer timer_;
    std::size_t captured_ = 0;
    std::size_t delivered_ = 0;
};

// An input that captures only in its recording's format and says it prefers `preferred` (a sound
// server prefers its own format and converts to any other; a sound card prefers what it captures).
class RecordedAudioInput final : public QtAudioCaptureEngine::Input {
public:
    RecordedAudioInput(Recording recording, QAudioFormat preferred, std::shared_ptr<Playback> playback = std::make_shared<Playback>())
        : recording_(std::make_shared<const Recording>(std::move(recording))), preferred_(preferred), playback_(std::move(playback)) {}

    bool isFormatSupported(const QAudioFormat& format) const override { return format == recording_->format; }
    QAudioFormat preferredFormat() const override { return preferred_; }
    QIODevice* start(const QAudioFormat& format, QObject* owner, std::function<void()>) const override {
        if (format != recording_->format) return nullptr;
        ++playback_->captures;
        return new RecordedAudioDevice(recording_, playback_, owner);
    }

    const Recording& recording() const { return *recording_; }
    const std::shared_ptr<Playback>& playback() const { return playback_; }

private:
    std::shared_ptr<const Recording> recording_;
    QAudioFormat preferred_;
    std::shared_ptr<Playback> playback_;
};

// Qt's PulseAudio source prefers the server's own format.
inline QAudioFormat soundServerFormat() {
    QAudioFormat format;
    format.setSampleRate(44'100);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

}  // namespace ploven::recordedAudioTesting
