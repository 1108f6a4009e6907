#pragma once

// Audio capture through Qt Multimedia: by default the system's default input device, asked for 16 kHz
// mono 16-bit and otherwise taken in its own format, captured on a thread of its own. A change of the
// input devices that removes the device in use or moves the default elsewhere is reported as a
// configuration change.

#include "PLOVENFaldimere/VoiceInput/CompanionVoiceAudioCapturing.hpp"

#include <QAudioDevice>
#include <QAudioFormat>

#include <memory>
#include <mutex>

class QIODevice;
class QMediaDevices;
class QObject;
class QThread;

namespace ploven {

class QtAudioCaptureEngine final : public CompanionVoiceAudioCapturing {
public:
    // One input device as capture uses it: the formats it takes, and a capture that delivers the way
    // QAudioSource's pull mode does. Its members may be called from any thread.
    class Input {
    public:
        virtual ~Input() = default;
        virtual bool isFormatSupported(const QAudioFormat& format) const = 0;
        virtual QAudioFormat preferredFormat() const = 0;
        // On the capture thread: capture started in `format`, owned by `owner`, or nullptr when the
        // device cannot be opened. The device signals readyRead and is then read until a read gives
        // nothing (its bytesAvailable says nothing). `failed` runs on that thread when capture stops
        // with an error.
        virtual QIODevice* start(const QAudioFormat& format, QObject* owner, std::function<void()> failed) const = 0;
    };

    // The system's default input device, watched for changes.
    QtAudioCaptureEngine();
    // An input of the caller's, which never reports a change; none is an absent device.
    explicit QtAudioCaptureEngine(std::shared_ptr<const Input> input);
    ~QtAudioCaptureEngine() override;

    std::optional<CompanionVoiceAudioFormat> inputFormat() override;
    void installTap(std::uint32_t bufferFrames, CompanionVoiceAudioCallbacks::Tap tap,
                    std::function<void()> captureFailed) override;
    void removeTap() override;
    QCoro::Task<void> start() override;
    void stop() override;
    void setConfigurationChangeHandler(std::function<void()> handler) override;

    // Our format for a Qt one; none for a sample type the audio path does not read.
    static std::optional<CompanionVoiceAudioFormat> formatFor(const QAudioFormat& format);

private:
    // Shared with the capture thread, which outlives a stop by a moment.
    struct Capture {
        std::mutex mutex;
        CompanionVoiceAudioCallbacks::Tap tap;
        std::function<void()> captureFailed;
        std::uint32_t bufferFrames = 4'096;
        CompanionVoiceAudioFormat format;
    };

    void inputsChanged();

    std::shared_ptr<const Input> input_;
    QAudioFormat qtFormat_;
    // The system's device and its watch; absent for an input of the caller's.
    QAudioDevice device_;
    std::unique_ptr<QMediaDevices> devices_;
    std::function<void()> configurationChanged_;
    std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
    std::unique_ptr<QThread> thread_;
    // Lives on the capture thread, with the capture as its child.
    QObject* context_ = nullptr;
};

}  // namespace ploven
