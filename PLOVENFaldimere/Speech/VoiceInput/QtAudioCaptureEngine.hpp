#pragma once

// The system microphone through Qt Multimedia: the default input device, asked for 16 kHz mono 16-bit
// and otherwise taken in its own format, captured on a thread of its own. A change of the input
// devices that removes the device in use or moves the default elsewhere is reported as a
// configuration change.

#include "PLOVENFaldimere/Speech/VoiceInput/CompanionVoiceAudioCapturing.hpp"

#include <QAudioDevice>
#include <QAudioFormat>

#include <memory>
#include <mutex>

class QAudioSource;
class QIODevice;
class QMediaDevices;
class QObject;
class QThread;

namespace ploven {

class QtAudioCaptureEngine final : public CompanionVoiceAudioCapturing {
public:
    QtAudioCaptureEngine();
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

    QAudioDevice device_;
    QAudioFormat qtFormat_;
    std::unique_ptr<QMediaDevices> devices_;
    std::function<void()> configurationChanged_;
    std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
    std::unique_ptr<QThread> thread_;
    // Lives on the capture thread, with the source as its child.
    QObject* context_ = nullptr;
};

}  // namespace ploven
