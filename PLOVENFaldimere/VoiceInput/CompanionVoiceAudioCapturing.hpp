#pragma once

// What the recognition driver needs of the system's audio capture: the input's format, a tap that
// gets every captured buffer on the capture thread, start and stop, and a report on the main thread
// whenever the input configuration changes. Used from the main thread.

#include "PLOVENFaldimere/VoiceInput/CompanionVoiceAudioPath.hpp"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace ploven {

class CompanionVoiceAudioCapturing {
public:
    virtual ~CompanionVoiceAudioCapturing() = default;

    // The format buffers arrive in; none when the system has no input device.
    virtual std::optional<CompanionVoiceAudioFormat> inputFormat() = 0;
    // `tap` gets buffers of about `bufferFrames` frames; `captureFailed` is called, on the capture
    // thread, when the device stops delivering while capture runs.
    virtual void installTap(std::uint32_t bufferFrames, CompanionVoiceAudioCallbacks::Tap tap,
                            std::function<void()> captureFailed) = 0;
    virtual void removeTap() = 0;
    // Completes once capture runs; throws when the device cannot be opened.
    virtual QCoro::Task<void> start() = 0;
    virtual void stop() = 0;
    // Replaces the handler of configuration changes (none: nothing is reported).
    virtual void setConfigurationChangeHandler(std::function<void()> handler) = 0;
};

}  // namespace ploven
