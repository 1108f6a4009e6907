#pragma once

// Turns one stretch of the user's speech into text, for the companion's voice messages (dictation
// the user reviews) and the spoken turns of a voice conversation. It drives a recognition driver,
// ends a spoken turn through the end-of-turn detector, and keeps three limits: 16,000 characters of
// transcript, a maximum recording time and 10 seconds for the final transcription. Every callback,
// event and timer of a run carries the run's identifier and does nothing once another run began or
// the run was cancelled or failed. Main thread.

// moc cannot read the standard library's concepts these headers reach.
#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Companion/CompanionVoiceEndpointDetector.hpp"
#include "PLOVENFaldimere/VoiceInput/CompanionVoiceInputDriving.hpp"
#include "PLOVENFaldimere/Companion/CompanionVoiceInputState.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#endif

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

class CompanionVoiceInput final : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t transcriptCharacterLimit = 16'000;
    static constexpr std::chrono::milliseconds finalizationTimeout{10'000};
    // The recording limit of the application's voice input.
    static constexpr std::chrono::milliseconds standardRecordingLimit{120'000};

    // Without a driver it records with the on-device recogniser.
    CompanionVoiceInput(std::shared_ptr<CompanionVoiceInputDriving> driver, std::chrono::milliseconds maximumRecordingDuration,
                        CompanionVoiceEndpointPolicy endpointPolicy, QObject* parent = nullptr);
    ~CompanionVoiceInput() override;

    CompanionVoiceInputState state() const { return state_; }
    bool isBusy() const;
    const std::string& transcript() const { return transcript_; }
    const std::optional<std::string>& notice() const { return notice_; }
    const std::string& selectedLocaleIdentifier() const { return selectedLocaleIdentifier_; }
    const std::vector<std::string>& availableLocaleIdentifiers() const { return availableLocaleIdentifiers_; }
    void setAvailableLocaleIdentifiers(std::vector<std::string> identifiers);
    // Grows by one each time a run completes in `ready`.
    std::int64_t completionRevision() const { return completionRevision_; }

    // Starts a run unless one is busy or `validateStart` refuses; completes once the driver's start
    // was handled. With `detectEndOfTurn` the run ends by itself when the speaker pauses; with
    // `continueAfterSilence` too, a run that hears nothing ends with an empty transcript instead of
    // failing. `initialTranscript` is text the run continues. Failures end in `failed`.
    QCoro::Task<void> start(std::string localeIdentifier, bool detectEndOfTurn, bool continueAfterSilence,
                            std::string initialTranscript, std::function<bool()> validateStart = [] { return true; });
    // Ends the listening run: its trimmed final text (possibly empty) once it completed in `ready`;
    // none without a listening run, when it was replaced or cancelled meanwhile, or failed.
    QCoro::Task<std::optional<std::string>> finish();
    // Stops any run at once: `idle`, no transcript, no notice.
    void cancel();
    // The driver's on-device recognition locales.
    QCoro::Task<std::vector<std::string>> supportedLocaleIdentifiers();

signals:
    void stateChanged();
    void transcriptChanged();
    void noticeChanged();
    void selectedLocaleIdentifierChanged();
    void availableLocaleIdentifiersChanged();
    void completionRevisionChanged();

private:
    void receive(const CompanionVoiceInputEvent& event, const UUID& run);
    void scheduleEndpoint(const UUID& run);
    void startRecordingLimit(const UUID& run, bool detectEndOfTurn);
    void fail(std::string message);
    void stopPendingWork();
    void setState(CompanionVoiceInputState state);
    void setTranscript(std::string transcript);
    void setNotice(std::optional<std::string> notice);
    bool isCurrent(const UUID& run) const { return runID_ == run; }

    std::shared_ptr<CompanionVoiceInputDriving> driver_;
    std::chrono::milliseconds maximumRecordingDuration_;
    CompanionVoiceEndpointPolicy endpointPolicy_;

    CompanionVoiceInputState state_ = CompanionVoiceInputState::idle;
    std::string transcript_;
    std::optional<std::string> notice_;
    std::string selectedLocaleIdentifier_;
    std::vector<std::string> availableLocaleIdentifiers_;
    std::int64_t completionRevision_ = 0;

    std::optional<CompanionVoiceEndpointDetector> endpointDetector_;
    bool continuesAfterSilence_ = false;
    AsyncTask endpointTask_;
    std::optional<UUID> runID_;
    AsyncTask limitTask_;
    AsyncTask finalizationWatchdog_;
    std::string resumedTranscriptPrefix_;
};

}  // namespace ploven
