#pragma once

// The interface between the companion's voice input and a speech recognition driver, and the
// reports a driver makes during one recording run.

#include <QCoro/QCoroTask>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ploven {

struct CompanionVoiceInputEvent {
    enum class Kind {
        // A progress text to show while preparing (a permission check, a download of language data).
        preparing,
        // The whole text recognised in this run so far; each one replaces the previous one.
        transcript,
        // One measured piece of microphone audio: its root-mean-square level and length in seconds.
        audioActivity,
        // The run cannot go on; the text is the message to show.
        failed,
    };

    Kind kind = Kind::preparing;
    std::string text;
    float rms = 0;
    double duration = 0;

    static CompanionVoiceInputEvent preparing(std::string text) { return {Kind::preparing, std::move(text), 0, 0}; }
    static CompanionVoiceInputEvent transcript(std::string text) { return {Kind::transcript, std::move(text), 0, 0}; }
    static CompanionVoiceInputEvent audioActivity(float rms, double duration) { return {Kind::audioActivity, {}, rms, duration}; }
    static CompanionVoiceInputEvent failed(std::string text) { return {Kind::failed, std::move(text), 0, 0}; }
};

// An error whose what() is a sentence for the user, shown as it is.
class CompanionVoiceInputUserFacingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Used from the main thread only.
class CompanionVoiceInputDriving {
public:
    using EventHandler = std::function<void(CompanionVoiceInputEvent)>;

    virtual ~CompanionVoiceInputDriving() = default;

    // Opens the microphone and starts recognition for the locale ("en-US"); completes once both run
    // and throws when they cannot start. `events` is called on the main thread for as long as the
    // run lasts; preparing events may come before start completes.
    virtual QCoro::Task<void> start(std::string localeIdentifier, EventHandler events) = 0;
    // Stops the microphone and completes after the run's last transcript event; throws when the
    // final transcription fails.
    virtual QCoro::Task<void> finish() = 0;
    // The locales with on-device recognition; empty when there is none.
    virtual QCoro::Task<std::vector<std::string>> supportedLocaleIdentifiers() = 0;
    // Stops at once and discards the run; no event of it follows. Nothing when no run is active.
    virtual void cancel() = 0;
};

}  // namespace ploven
