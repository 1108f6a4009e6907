/*
 * Runs one voice recording at a time as a state machine, from preparing through listening and
 * finalizing to ready, failed or idle. The driver reports back through events, which update the
 * transcript and feed the endpoint detector; a detected end of turn, the time limit or a caller
 * then leads to finish(). Every run gets its own id, and coroutines that wake after a wait compare
 * it before touching state, so work left from an earlier run drops out. fail() and cancel() share
 * one teardown that clears this id.
 */
#include "PLOVENFaldimere/Companion/CompanionVoiceInput.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/VoiceInput/NativeCompanionVoiceInputDriver.hpp"

#include <QPointer>

#include <exception>
#include <utility>

namespace ploven {

namespace {

std::string trimmed(std::string_view text) { return std::string(trimmingWhitespaceAndNewlines(text)); }

// The message for an error the driver's start or finish threw.
std::string messageFor(const std::exception_ptr& error) {
    // Rethrowing is how the type behind an exception_ptr is recovered. Handlers are tried in
    // order, so the specific types must stay ahead of std::exception; a user-facing error is shown
    // without the prefix.
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        return "Voice input was cancelled. Please try again.";
    } catch (const CompanionVoiceInputUserFacingError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("Speech recognition could not continue: ") + e.what();
    } catch (...) {
        return "Speech recognition could not continue: an unknown error occurred.";
    }
}

}  // namespace

CompanionVoiceInput::CompanionVoiceInput(std::shared_ptr<CompanionVoiceInputDriving> driver,
                                         std::chrono::milliseconds maximumRecordingDuration,
                                         CompanionVoiceEndpointPolicy endpointPolicy, QObject* parent)
    : QObject(parent),
      driver_(driver ? std::move(driver) : std::make_shared<NativeCompanionVoiceInputDriver>()),
      maximumRecordingDuration_(maximumRecordingDuration),
      endpointPolicy_(endpointPolicy) {}

// Its timers would otherwise sleep on after it is gone (each does nothing once it wakes).
CompanionVoiceInput::~CompanionVoiceInput() {
    for (AsyncTask* task : {&endpointTask_, &limitTask_, &finalizationWatchdog_}) task->cancel();
}

bool CompanionVoiceInput::isBusy() const {
    return state_ == CompanionVoiceInputState::preparing || state_ == CompanionVoiceInputState::listening ||
           state_ == CompanionVoiceInputState::finalizing;
}

void CompanionVoiceInput::setAvailableLocaleIdentifiers(std::vector<std::string> identifiers) {
    if (identifiers == availableLocaleIdentifiers_) return;
    availableLocaleIdentifiers_ = std::move(identifiers);
    emit availableLocaleIdentifiersChanged();
}

QCoro::Task<void> CompanionVoiceInput::start(std::string localeIdentifier, bool detectEndOfTurn,
                                             bool continueAfterSilence, std::string initialTranscript,
                                             std::function<bool()> validateStart) {
    // Both early returns come before anything is modified, so a refused start leaves the present
    // run, transcript and notice as they were.
    if (isBusy()) co_return;
    if (validateStart && !validateStart()) co_return;
    driver_->cancel();
    const UUID run = UUID::random();
    // Replacing the id makes events still bound to the previous run stale, since each handler
    // carries the id it was created with.
    runID_ = run;
    resumedTranscriptPrefix_ = trimmed(initialTranscript);
    if (characterCount(resumedTranscriptPrefix_) > transcriptCharacterLimit) {
        fail("The recording exceeded the 16,000-character transcript limit. Please start a shorter turn.");
        co_return;
    }
    setTranscript(resumedTranscriptPrefix_);
    setNotice("Preparing on-device speech recognition…");
    if (localeIdentifier != selectedLocaleIdentifier_) {
        selectedLocaleIdentifier_ = localeIdentifier;
        emit selectedLocaleIdentifierChanged();
    }
    endpointDetector_.reset();
    if (detectEndOfTurn) {
        endpointDetector_.emplace(endpointPolicy_);
        // Seeding with a resumed prefix keeps the detector out of its no-speech branch: with the
        // default policy, 1.2 s of quiet from the start is then enough to end the turn. An empty
        // prefix changes nothing.
        endpointDetector_->updateTranscript(resumedTranscriptPrefix_);
    }
    continuesAfterSilence_ = continueAfterSilence && detectEndOfTurn;
    setState(CompanionVoiceInputState::preparing);

    const QPointer<CompanionVoiceInput> weak(this);
    // Holds the voice input weakly: an event after it is gone is dropped.
    CompanionVoiceInputDriving::EventHandler events = [weak, run](CompanionVoiceInputEvent event) {
        if (weak) weak->receive(event, run);
    };
    // The local shared pointer keeps the driver alive across the wait even if this object is
    // destroyed meanwhile.
    const std::shared_ptr<CompanionVoiceInputDriving> driver = driver_;
    std::exception_ptr failure;
    try {
        co_await driver->start(localeIdentifier, std::move(events));
    } catch (...) {
        failure = std::current_exception();
    }
    // During the wait the object may have been deleted, or the run cancelled, failed or replaced.
    // The pointer is tested first because no member may be read once the object is gone; a stale
    // failure is dropped here too.
    if (!weak || !weak->isCurrent(run)) co_return;
    if (failure) {
        fail(messageFor(failure));
        co_return;
    }
    setState(CompanionVoiceInputState::listening);
    setNotice(detectEndOfTurn ? "Listening. Pause when you have finished speaking." : "Listening. Stop to review your message.");
    // The limit starts counting once the driver has started, so preparation time is not taken from
    // the recording.
    startRecordingLimit(run, detectEndOfTurn);
}

void CompanionVoiceInput::startRecordingLimit(const UUID& run, bool detectEndOfTurn) {
    const QPointer<CompanionVoiceInput> weak(this);
    const auto limit = maximumRecordingDuration_;
    limitTask_ = AsyncTask::start([weak, run, limit, detectEndOfTurn]() -> QCoro::Task<void> {
        co_await sleepFor(limit);
        if (!weak || !weak->isCurrent(run) || weak->state_ != CompanionVoiceInputState::listening) co_return;
        // This coroutine is the limit task itself, and finish() cancels limitTask_. Emptying the
        // handle first keeps finish() from cancelling the task that is running it.
        weak->limitTask_ = AsyncTask();
        co_await weak->finish();
        // finish() may have failed, or another run may have begun. The notice replaces the one
        // finish() set only when this run really reached ready, which keeps the run id.
        if (!weak || !weak->isCurrent(run) || weak->state_ != CompanionVoiceInputState::ready) co_return;
        weak->setNotice(detectEndOfTurn ? "Spoken turn ended at the two-minute limit."
                                        : "Recording stopped at the two-minute limit. Review your message before sending.");
    });
}

void CompanionVoiceInput::receive(const CompanionVoiceInputEvent& event, const UUID& run) {
    // Events are accepted while finalizing as well, so text delivered during the driver's finish
    // still reaches the transcript.
    if (!isCurrent(run) || !isBusy()) return;
    switch (event.kind) {
        case CompanionVoiceInputEvent::Kind::preparing: setNotice(event.text); return;
        case CompanionVoiceInputEvent::Kind::transcript: {
            // The event text replaces what the run had so far and is not appended to it. With the
            // prefix "Book a table", the events "for" and "for two" give "Book a table for" and
            // then "Book a table for two".
            std::string text = resumedTranscriptPrefix_.empty() ? event.text
                               : event.text.empty()             ? resumedTranscriptPrefix_
                                                                : resumedTranscriptPrefix_ + " " + event.text;
            // Checked before the transcript is assigned, so the last text within the limit stays
            // visible after the failure.
            if (characterCount(text) > transcriptCharacterLimit) {
                fail("The recording exceeded the 16,000-character transcript limit. Your last partial transcript is "
                     "shown; record a shorter message.");
                return;
            }
            // New text revokes an end of turn that is scheduled but has not run yet; a repeat of
            // the same text leaves it pending.
            if (text != transcript_) {
                endpointTask_.cancel();
                endpointTask_ = AsyncTask();
            }
            setTranscript(text);
            if (endpointDetector_) endpointDetector_->updateTranscript(transcript_);
            return;
        }
        case CompanionVoiceInputEvent::Kind::audioActivity: {
            // Audio measured during preparing or finalizing does not count towards the end of the
            // turn.
            if (state_ != CompanionVoiceInputState::listening || !endpointDetector_) return;
            switch (endpointDetector_->receive(event.rms, event.duration)) {
                case CompanionVoiceEndpointDetector::Decision::continueListening:
                    endpointTask_.cancel();
                    endpointTask_ = AsyncTask();
                    return;
                case CompanionVoiceEndpointDetector::Decision::endOfTurn: scheduleEndpoint(run); return;
                case CompanionVoiceEndpointDetector::Decision::noSpeech:
                    if (continuesAfterSilence_) {
                        // The silent run ends through finish() like a normal turn, giving an empty
                        // result and the ready state instead of a failure.
                        scheduleEndpoint(run);
                    } else {
                        fail("No speech was recognized for 30 seconds. Conversation stopped; choose Start Conversation "
                             "when you are ready.");
                    }
                    return;
            }
            return;
        }
        case CompanionVoiceInputEvent::Kind::failed: fail(event.text); return;
    }
}

void CompanionVoiceInput::scheduleEndpoint(const UUID& run) {
    // Every further quiet measurement can repeat the verdict, so one pending task is enough. An
    // empty handle must count as finished here, or nothing would be scheduled.
    if (!endpointTask_.isFinished()) return;
    const QPointer<CompanionVoiceInput> weak(this);
    // No delay of its own: it runs after the main thread's current work, unless a transcript change or
    // renewed sound cancelled it by then.
    endpointTask_ = AsyncTask::start([weak, run]() -> QCoro::Task<void> {
        co_await sleepFor(std::chrono::milliseconds(0));
        if (!weak || !weak->isCurrent(run) || weak->state_ != CompanionVoiceInputState::listening) co_return;
        // finish() cancels endpointTask_, which is this very task, so the handle is emptied
        // beforehand.
        weak->endpointTask_ = AsyncTask();
        co_await weak->finish();
    });
}

QCoro::Task<std::optional<std::string>> CompanionVoiceInput::finish() {
    // The time limit, the detector and a caller can all arrive here. The first one moves the state
    // to finalizing before any wait, so later ones get nullopt.
    if (state_ != CompanionVoiceInputState::listening || !runID_) co_return std::nullopt;
    const UUID run = *runID_;
    setState(CompanionVoiceInputState::finalizing);
    endpointTask_.cancel();
    endpointTask_ = AsyncTask();
    setNotice("Finishing transcription…");
    limitTask_.cancel();
    limitTask_ = AsyncTask();

    const QPointer<CompanionVoiceInput> weak(this);
    // Bounds the wait for the driver below. When it fires, fail() clears the run id, so a driver
    // that returns afterwards finds its run no longer current and its result is discarded.
    finalizationWatchdog_ = AsyncTask::start([weak, run]() -> QCoro::Task<void> {
        co_await sleepFor(finalizationTimeout);
        if (!weak || !weak->isCurrent(run) || weak->state_ != CompanionVoiceInputState::finalizing) co_return;
        weak->fail("Speech recognition took too long to finish. Your partial transcript is shown; please try again.");
    });

    const std::shared_ptr<CompanionVoiceInputDriving> driver = driver_;
    std::exception_ptr failure;
    try {
        co_await driver->finish();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weak) co_return std::nullopt;
    if (failure) {
        // An error from a run that was already cancelled or failed is swallowed, so it cannot
        // overwrite the newer state or notice.
        if (isCurrent(run)) fail(messageFor(failure));
        co_return std::nullopt;
    }
    if (!isCurrent(run) || state_ != CompanionVoiceInputState::finalizing) co_return std::nullopt;
    finalizationWatchdog_.cancel();
    finalizationWatchdog_ = AsyncTask();
    // Trimmed only now, because partial transcripts are stored with the whitespace they arrived
    // with.
    setTranscript(trimmed(transcript_));
    setState(CompanionVoiceInputState::ready);
    // Silence is still a completed run: the caller receives an empty string, whereas nullopt means
    // that this call did not complete a run.
    const bool empty = transcript_.empty();
    if (endpointDetector_) {
        setNotice(empty ? "No speech was recognized." : "Spoken turn complete.");
    } else {
        setNotice(empty ? "No speech was recognized. Please try again." : "Review your message, then choose Send.");
    }
    // Raised last, so a listener finds the final transcript, state and notice in place. Failed and
    // cancelled runs do not advance it.
    ++completionRevision_;
    emit completionRevisionChanged();
    // A copy: QCoro's return_value moves from whatever it is handed, a member too.
    co_return std::optional<std::string>(transcript_);
}

void CompanionVoiceInput::cancel() {
    // Comes before the setters so that the run is already over when their signals reach listeners.
    stopPendingWork();
    resumedTranscriptPrefix_.clear();
    setTranscript({});
    setNotice(std::nullopt);
    setState(CompanionVoiceInputState::idle);
}

QCoro::Task<std::vector<std::string>> CompanionVoiceInput::supportedLocaleIdentifiers() {
    const std::shared_ptr<CompanionVoiceInputDriving> driver = driver_;
    co_return co_await driver->supportedLocaleIdentifiers();
}

// Leaves the transcript untouched, unlike cancel(), so partial text can still be shown. The notice
// is set before the state, so whoever reacts to the failed state can read its message.
void CompanionVoiceInput::fail(std::string message) {
    stopPendingWork();
    setNotice(std::move(message));
    setState(CompanionVoiceInputState::failed);
}

void CompanionVoiceInput::stopPendingWork() {
    // Cleared before the driver is cancelled, so an event raised from within that cancel is
    // dropped as stale.
    runID_.reset();
    endpointDetector_.reset();
    continuesAfterSilence_ = false;
    for (AsyncTask* task : {&endpointTask_, &limitTask_, &finalizationWatchdog_}) {
        task->cancel();
        *task = AsyncTask();
    }
    driver_->cancel();
}

void CompanionVoiceInput::setState(CompanionVoiceInputState state) {
    // Equal values emit nothing. In this and the next two setters the member is assigned before
    // the signal, so a handler reads the new value.
    if (state == state_) return;
    state_ = state;
    emit stateChanged();
}

void CompanionVoiceInput::setTranscript(std::string transcript) {
    if (transcript == transcript_) return;
    transcript_ = std::move(transcript);
    emit transcriptChanged();
}

void CompanionVoiceInput::setNotice(std::optional<std::string> notice) {
    if (notice == notice_) return;
    notice_ = std::move(notice);
    emit noticeChanged();
}

}  // namespace ploven
