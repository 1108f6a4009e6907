#pragma once

// The on-device speech recogniser behind the companion's voice input: the microphone, through the
// audio path, into PocketSphinx. The capture thread copies buffers, a conversion thread converts and
// measures them, an analysis thread decodes them; the driver itself, its events and every decision
// stay on the main thread. Each recording is a run with its own identifier: a step or a report of a
// run that was cancelled or replaced does nothing.

#include "PLOVENFaldimere/VoiceInput/CompanionVoiceInputDriving.hpp"

// moc cannot read the standard library's concepts these headers reach.
#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#endif

#include "PLOVENFaldimere/VoiceInput/CompanionVoiceAudioCapturing.hpp"
#include "PLOVENFaldimere/VoiceInput/PocketSphinxRecognizer.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ploven {

class NativeCompanionVoiceInputDriver final : public CompanionVoiceInputDriving {
public:
    using EngineFactory = std::function<std::unique_ptr<CompanionVoiceAudioCapturing>()>;

    static constexpr std::uint32_t tapBufferFrames = 4'096;
    static constexpr std::string_view configurationChangedMessage =
        "The microphone configuration changed. Recording stopped; check your input device and try again.";

    // Without a factory each run records from the system's default microphone.
    explicit NativeCompanionVoiceInputDriver(EngineFactory makeEngine = {});
    ~NativeCompanionVoiceInputDriver() override;

    QCoro::Task<void> start(std::string localeIdentifier, EventHandler events) override;
    QCoro::Task<void> finish() override;
    QCoro::Task<std::vector<std::string>> supportedLocaleIdentifiers() override;
    void cancel() override;

    // The installed recognition languages, sorted.
    static std::vector<std::string> installedLocaleIdentifiers();

    // A thread of a run and how it ended; shared between the thread and the main thread.
    struct Worker;

private:
    struct Alive {
        NativeCompanionVoiceInputDriver* driver;
    };

    void check(const UUID& run) const;
    void stopMicrophone();
    void releaseCompletedRun();
    void clearConfigurationObservation();
    void receiveResult(const UUID& run, const PocketSphinxRecognizer::Result& result);
    void emitIfCurrent(const UUID& run, CompanionVoiceInputEvent event);

    EngineFactory makeEngine_;
    std::shared_ptr<Alive> alive_;

    std::optional<UUID> runID_;
    EventHandler events_;
    std::unique_ptr<CompanionVoiceAudioCapturing> engine_;
    bool tapInstalled_ = false;
    std::shared_ptr<Worker> analyzer_;
    std::shared_ptr<CompanionVoiceRawChunkStream> rawContinuation_;
    std::shared_ptr<CompanionVoiceAnalyzerInputStream> inputContinuation_;
    std::shared_ptr<Worker> conversionTask_;
    std::shared_ptr<CompanionVoiceCaptureGate> configurationGate_;
    // The run's final text so far; each result's text is added as it comes.
    std::string finalizedText_;
};

}  // namespace ploven
