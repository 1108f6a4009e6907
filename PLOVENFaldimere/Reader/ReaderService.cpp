/*
 * Reads one source aloud at a time, handing chunks to the driver one by one; the driver's end
 * report, matched against currentUtteranceID_, triggers the next chunk. A complete text is cut up
 * front into chunks_, while a followed reply keeps its unspoken rest in streamingFollow_ and is
 * cut as text arrives through observeMessageUpdate(). Progress shows in activity_ and
 * pausedSourceID_. How a reading ended is recorded before activity_ goes idle, because the
 * completion takes its source from there. The voice catalog is rebuilt from the driver's voices
 * shortly after a change notice.
 */
#include "PLOVENFaldimere/Reader/ReaderService.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"
#include "PLOVENFaldimere/Reader/NativeReaderSpeechDriver.hpp"
#include "PLOVENFaldimere/Reader/ReaderChunker.hpp"
#include "PLOVENFaldimere/Reader/ReaderSpokenText.hpp"
#include "PLOVENFaldimere/Reader/ReaderVoiceAvailabilityCenter.hpp"

#include <QTimer>

namespace ploven {

ReaderService::ReaderService(std::shared_ptr<ReaderSpeechDriving> driver, std::shared_ptr<UserDefaults> userDefaults,
                             std::string localeIdentifier, ReaderVoiceAvailabilityCenter& notificationCenter,
                             QObject* parent)
    : QObject(parent),
      driver_(driver ? std::move(driver) : std::make_shared<NativeReaderSpeechDriver>()),
      userDefaults_(std::move(userDefaults)),
      localeIdentifier_(std::move(localeIdentifier)) {
    bool voiceIdentifierWasAbsent = false;
    loadSettingsAndProfiles(voiceIdentifierWasAbsent);
    driver_->setDelegate(this);
    // A burst of notices makes one rebuild, 100 ms after the first of them.
    voiceCatalogRefresh_ = new QTimer(this);
    voiceCatalogRefresh_->setSingleShot(true);
    voiceCatalogRefresh_->setInterval(100);
    connect(voiceCatalogRefresh_, &QTimer::timeout, this, &ReaderService::refreshVoiceCatalog);
    notificationCenter_ = &notificationCenter;
    voiceAvailabilityObservation_ = connect(&notificationCenter, &ReaderVoiceAvailabilityCenter::availableVoicesChanged,
                                            this, &ReaderService::scheduleVoiceCatalogRefresh);
    // Called directly rather than through the timer, because the default voice below is picked
    // from the finished catalog.
    refreshVoiceCatalog();
    if (voiceIdentifierWasAbsent) {
        // With no recommended voice the selection becomes the empty string, which selectedVoice()
        // treats as no choice.
        setSelectedVoiceIdentifier(voiceCatalog_.recommendedVoice ? voiceCatalog_.recommendedVoice->identifier : "");
    }
}

// The driver is left as it is: a reading it still speaks ends with it.
ReaderService::~ReaderService() {
    disconnect(voiceAvailabilityObservation_);
    // The driver is shared, so by now someone else may be its delegate; that one must stay.
    if (driver_->delegate() == this) driver_->setDelegate(nullptr);
}

// ---- Playback

void ReaderService::setActivity(ReaderActivity activity) {
    assignIfChanged(activity_, std::move(activity), [this] { emit activityChanged(); });
}

void ReaderService::setPausedSourceID(std::optional<std::string> sourceID) {
    assignIfChanged(pausedSourceID_, std::move(sourceID), [this] { emit pausedSourceIDChanged(); });
}

bool ReaderService::isReadingSource(const std::string& sourceID) const { return activity_.isReading(sourceID); }

// Asks the driver afresh at each attempt and stores the answer for this source. When speech is
// available, an issue left by an earlier attempt is cleared.
bool ReaderService::refusesUnheardReading(const std::string& sourceID) {
    std::optional<PlaybackIssue> issue;
    if (auto reason = driver_->unavailableReason()) issue = PlaybackIssue{sourceID, std::move(*reason)};
    // Taken before issue is moved away in the next statement.
    const bool refused = issue.has_value();
    assignIfChanged(playbackIssue_, std::move(issue), [this] { emit playbackIssueChanged(); });
    return refused;
}

// Prepares the text, makes room for it and returns its chunks. An empty result means that nothing
// was stopped, and beginChunks() then returns without touching the running reading.
std::vector<std::string> ReaderService::replaceReadingWith(const std::string& sourceID, const std::string& text) {
    const std::string prepared = ReaderSpokenText::prepared(text);
    // A blank text starts nothing and leaves a running reading alone.
    if (isBlank(prepared) || refusesUnheardReading(sourceID)) return {};
    // The callback runs while an earlier reading is still in place; only then is that one ended.
    if (willStartPlayback_) willStartPlayback_(sourceID);
    stop(ReaderPlaybackCompletion::Outcome::interrupted);
    return ReaderChunker::chunks(prepared, static_cast<std::ptrdiff_t>(maximumChunkCharacters));
}

void ReaderService::beginChunks(const std::string& sourceID, std::vector<std::string> chunks, bool isPreview,
                                std::optional<PlaybackSettings> settings) {
    if (chunks.empty()) return;
    chunks_ = std::move(chunks);
    // Without settings, speakCurrentChunk() looks up the reader's current ones for each chunk, so
    // a change is heard from the next chunk on. With settings, the whole reading keeps them.
    playbackSettings_ = std::move(settings);
    currentChunkIndex_ = 0;
    setActivity(ReaderActivity::speaking(sourceID, 1, static_cast<int>(chunks_.size()), isPreview));
    speakCurrentChunk();
}

void ReaderService::start(const std::string& sourceID, const std::string& text, bool isPreview) {
    beginChunks(sourceID, replaceReadingWith(sourceID, text), isPreview, std::nullopt);
}

void ReaderService::toggleMessage(const std::string& sourceID, const std::string& text,
                                  const std::optional<UUID>& voiceProfileID) {
    // A source that is paused or waiting for more text also counts as being read, so toggling it
    // ends it.
    if (isReadingSource(sourceID)) {
        stop(ReaderPlaybackCompletion::Outcome::interrupted);
        return;
    }
    PlaybackSettings settings = playbackSettings(voiceProfileID);
    beginChunks(sourceID, replaceReadingWith(sourceID, text), false, std::move(settings));
}

void ReaderService::toggleMessage(const std::string& sourceID, const std::string& text, bool isStreaming,
                                  const std::optional<PlaybackSettings>& settings) {
    if (isReadingSource(sourceID)) {
        stop(ReaderPlaybackCompletion::Outcome::interrupted);
        return;
    }
    // A growing reply cannot be chunked in advance, so it takes the following path with its
    // pending text.
    if (isStreaming) {
        startFollowing(sourceID, text, settings);
        return;
    }
    beginChunks(sourceID, replaceReadingWith(sourceID, text), false, settings);
}

void ReaderService::startFollowing(const std::string& sourceID, const std::string& text,
                                   const std::optional<PlaybackSettings>& settings) {
    // A reply with no text yet starts nothing and stops nothing.
    if (isBlank(text) || refusesUnheardReading(sourceID)) return;
    if (willStartPlayback_) willStartPlayback_(sourceID);
    stop(ReaderPlaybackCompletion::Outcome::interrupted);
    // Everything that has arrived is both observed and still to be spoken; from here on the two
    // texts diverge.
    streamingFollow_ = StreamingFollow{sourceID, text, text, true};
    // A following reading keeps its settings to the end.
    playbackSettings_ = settings ? *settings : currentReaderSettings();
    speakNextStreamingChunkOrWait();
}

// Takes the next speakable piece off the pending text, or else waits or finishes. It does nothing
// while a pause holds or an utterance is outstanding; resume() and the end report call it again.
void ReaderService::speakNextStreamingChunkOrWait() {
    if (pausedSourceID_ || currentUtteranceID_ || !streamingFollow_) return;
    const bool isTerminal = !streamingFollow_->isStreaming;
    std::string remaining = streamingFollow_->pendingText;
    while (auto piece = ReaderStreamingChunker::next(remaining, isTerminal, static_cast<std::ptrdiff_t>(maximumChunkCharacters),
                                                     static_cast<std::ptrdiff_t>(minimumWordBoundaryCharacters))) {
        remaining = std::move(piece->remainder);
        const std::string spoken(trimmingWhitespaceAndNewlines(ReaderSpokenText::prepared(piece->raw)));
        // A piece may have nothing left to say once prepared. It is dropped and the search goes on
        // in the remainder.
        if (spoken.empty()) continue;
        // Stored before speaking: if the driver reports the end from inside speak(), this method
        // is entered again and would otherwise take the same piece twice.
        streamingFollow_->pendingText = std::move(remaining);
        // Chunked again, so the limit holds for the prepared text whatever its length became.
        chunks_ = ReaderChunker::chunks(spoken, static_cast<std::ptrdiff_t>(maximumChunkCharacters));
        currentChunkIndex_ = 0;
        setActivity(ReaderActivity::speaking(streamingFollow_->sourceID, 1, static_cast<int>(chunks_.size()), false));
        speakCurrentChunk();
        return;
    }
    streamingFollow_->pendingText = std::move(remaining);
    chunks_.clear();
    currentChunkIndex_ = 0;
    // The loop ran dry. While the reply still grows, the rest stays pending and the reading waits;
    // after its end nothing is left, so the reading is finished.
    if (streamingFollow_->isStreaming) {
        setActivity(ReaderActivity::waitingForMoreText(streamingFollow_->sourceID));
        return;
    }
    streamingFollow_.reset();
    playbackSettings_.reset();
    if (!activity_.isIdle()) recordCompletion(ReaderPlaybackCompletion::Outcome::finished);
    setActivity(ReaderActivity::idle());
}

void ReaderService::speakCurrentChunk() {
    // Held back until resume.
    if (pausedSourceID_) return;
    // There is no chunk to speak at this index, so the reading ends instead of reading past the
    // list.
    if (currentChunkIndex_ >= chunks_.size()) {
        stop(ReaderPlaybackCompletion::Outcome::interrupted);
        return;
    }
    const UUID utteranceID = UUID::random();
    // Set before the driver is called: it may report the utterance's end from inside speak().
    currentUtteranceID_ = utteranceID;
    const PlaybackSettings settings = playbackSettings_ ? *playbackSettings_ : currentReaderSettings();
    driver_->speak({.utteranceID = utteranceID,
                    .text = chunks_[currentChunkIndex_],
                    .voiceIdentifier = settings.voiceIdentifier,
                    .rate = settings.rate,
                    .pitch = settings.pitch,
                    .volume = settings.volume,
                    .requiresExactVoice = settings.requiresExactVoice});
}

// Moves the reading on after an utterance: to the next chunk, to the next piece of a followed
// reply, or to its end. Reports for an ID other than the outstanding one are ignored, as after
// stop().
void ReaderService::readerSpeechDriverDidFinish(ReaderSpeechDriving&, const UUID& utteranceID, bool successfully) {
    if (!currentUtteranceID_ || *currentUtteranceID_ != utteranceID) return;
    // Cleared first, since speakNextStreamingChunkOrWait() refuses to go on while an utterance is
    // outstanding.
    currentUtteranceID_.reset();
    if (!successfully) {
        stop(ReaderPlaybackCompletion::Outcome::failed);
        return;
    }
    const std::size_t next = currentChunkIndex_ + 1;
    if (next < chunks_.size()) {
        // Indexes count from 0 and the activity from 1: after the first of three chunks the index
        // is 1 and the activity shows 2 of 3. If the reading is paused by now, speakCurrentChunk()
        // returns and resume() speaks this chunk.
        currentChunkIndex_ = next;
        if (const auto* speaking = activity_.speakingState()) {
            setActivity(ReaderActivity::speaking(speaking->sourceID, static_cast<int>(next + 1), speaking->totalChunks,
                                                 speaking->isPreview));
            speakCurrentChunk();
        } else {
            stop(ReaderPlaybackCompletion::Outcome::interrupted);
        }
        return;
    }
    chunks_.clear();
    currentChunkIndex_ = 0;
    if (streamingFollow_) {
        speakNextStreamingChunkOrWait();
        return;
    }
    playbackSettings_.reset();
    setPausedSourceID(std::nullopt);
    // The last utterance ended although a pause had been asked for. The driver is stopped so that
    // the pause does not carry over into the next reading.
    if (driverPauseRequested_) {
        driver_->stop();
        driverPauseRequested_ = false;
    }
    if (!activity_.isIdle()) recordCompletion(ReaderPlaybackCompletion::Outcome::finished);
    setActivity(ReaderActivity::idle());
}

// Reads the source from activity_, so it must run before the activity is set to idle; when idle it
// records nothing.
void ReaderService::recordCompletion(ReaderPlaybackCompletion::Outcome outcome) {
    const auto sourceID = activity_.sourceID();
    if (!sourceID) return;
    // Wraps at 2^64.
    ++playbackCompletionRevision_;
    // The new revision makes this completion differ from the last one even when source and outcome
    // are the same.
    assignIfChanged(lastPlaybackCompletion_,
                    std::optional<ReaderPlaybackCompletion>(ReaderPlaybackCompletion{playbackCompletionRevision_, *sourceID, outcome}),
                    [this] { emit lastPlaybackCompletionChanged(); });
}

// Takes the whole reply so far, not just the new part. Updates for a source other than the
// followed one are ignored.
void ReaderService::observeMessageUpdate(const std::string& sourceID, const std::string& text, bool isStreaming) {
    if (!streamingFollow_ || streamingFollow_->sourceID != sourceID) return;
    std::string pending = streamingFollow_->pendingText;
    // An unchanged text still matters when isStreaming turns false: the held-back rest can then be
    // spoken to the end.
    if (text != streamingFollow_->observedText) {
        const std::string& observed = streamingFollow_->observedText;
        if (!text.starts_with(observed)) {
            // Rewritten, not extended.
            stop(ReaderPlaybackCompletion::Outcome::interrupted);
            return;
        }
        // Only the new tail is added: after "Hello", an update to "Hello wor" appends " wor" to
        // what is pending.
        pending += text.substr(observed.size());
    }
    streamingFollow_ = StreamingFollow{sourceID, text, std::move(pending), isStreaming};
    // While an utterance is outstanding, its end takes the next piece.
    if (!currentUtteranceID_) speakNextStreamingChunkOrWait();
}

bool ReaderService::pause(const std::string& sourceID) {
    if (!isReadingSource(sourceID)) return false;
    if (pausedSourceID_ == sourceID) return true;
    // Set before the driver is asked, so that an end reported during the call does not start the
    // next chunk. It is taken back if the driver refuses.
    setPausedSourceID(sourceID);
    // Nothing is being spoken, for example while waiting for more text. The pause then exists only
    // in this service, and resume() must not call the driver for it.
    if (!currentUtteranceID_) {
        driverPauseRequested_ = false;
        return true;
    }
    if (!driver_->pause()) {
        setPausedSourceID(std::nullopt);
        return false;
    }
    driverPauseRequested_ = true;
    return true;
}

bool ReaderService::resume(const std::string& sourceID) {
    if (pausedSourceID_ != sourceID) return false;
    if (!isReadingSource(sourceID)) return false;
    // If the driver cannot resume, the reading stays paused and a later call can try again.
    if (driverPauseRequested_ && !driver_->resume()) return false;
    driverPauseRequested_ = false;
    // Must be cleared before going on, as both speaking methods return while a pause is set.
    setPausedSourceID(std::nullopt);
    // The resumed utterance is still outstanding and its end report continues the reading;
    // speaking here would start a second one.
    if (currentUtteranceID_) return true;
    if (streamingFollow_) {
        speakNextStreamingChunkOrWait();
    } else if (!chunks_.empty()) {
        speakCurrentChunk();
    }
    return true;
}

// Ends the reading with the given outcome and resets the playback state. When idle it records no
// completion, but still stops a driver that is speaking.
void ReaderService::stop(ReaderPlaybackCompletion::Outcome outcome) {
    // Worked out first, because the lines below clear two of the values it depends on.
    const bool driverBusy = currentUtteranceID_.has_value() || driver_->isSpeaking() || driverPauseRequested_;
    if (!activity_.isIdle()) recordCompletion(outcome);
    // Cleared before the driver stops, so that a late report of the stopped utterance is ignored.
    currentUtteranceID_.reset();
    driverPauseRequested_ = false;
    chunks_.clear();
    currentChunkIndex_ = 0;
    playbackSettings_.reset();
    streamingFollow_.reset();
    setPausedSourceID(std::nullopt);
    setActivity(ReaderActivity::idle());
    if (driverBusy) driver_->stop();
}

std::optional<std::string> ReaderService::progressLabel(const std::string& sourceID) const {
    // Checked first, since a paused reading keeps its speaking or waiting activity.
    if (pausedSourceID_ == sourceID) return "Paused";
    if (const auto* waiting = std::get_if<ReaderActivity::WaitingForMoreText>(&activity_.value)) {
        if (waiting->sourceID == sourceID) return "Waiting for more text";
    }
    if (const auto* speaking = activity_.speakingState(); speaking != nullptr && speaking->sourceID == sourceID) {
        // The number of chunks of a growing reply is not known, so no count is shown.
        if (streamingFollow_ && streamingFollow_->sourceID == sourceID) return "Reading as response arrives";
        return "Speaking " + std::to_string(speaking->currentChunk) + " of " + std::to_string(speaking->totalChunks);
    }
    return std::nullopt;
}

// Ends a reading whose utterance is outstanding while the driver is silent, as it would otherwise
// wait for an end report that may not come. A paused reading is left alone, since silence is
// expected there.
void ReaderService::recoverAfterApplicationActivation() {
    if (pausedSourceID_ || !currentUtteranceID_) return;
    if (!driver_->isSpeaking()) stop(ReaderPlaybackCompletion::Outcome::interrupted);
}

// ---- Voices

void ReaderService::scheduleVoiceCatalogRefresh() {
    // A pending refresh will read the newest voices.
    if (voiceCatalogRefresh_->isActive()) return;
    voiceCatalogRefresh_->start();
}

void ReaderService::refreshVoiceCatalog() {
    // A direct call also serves a refresh that is still pending, so the timer need not fire again.
    voiceCatalogRefresh_->stop();
    ReaderVoiceCatalog catalog(driver_->voices(), localeIdentifier_);
    assignIfChanged(voiceCatalog_, std::move(catalog), [this] { emit voiceCatalogChanged(); });
}

std::optional<ReaderVoice> ReaderService::selectedVoice() const {
    if (selectedVoiceIdentifier_.empty()) return std::nullopt;
    const auto found = voiceCatalog_.byIdentifier.find(selectedVoiceIdentifier_);
    if (found == voiceCatalog_.byIdentifier.end()) return std::nullopt;
    return found->second;
}

// True only when a voice was saved and the catalog lacks it; an empty selection is not a fallback.
bool ReaderService::isUsingFallbackVoice() const { return !selectedVoiceIdentifier_.empty() && !selectedVoice(); }

std::string ReaderService::voiceStatus() const {
    std::optional<ReaderVoice> voice = selectedVoice();
    // The recommended voice stands in both for an empty selection and for a saved voice that is
    // missing; only the second case gets the longer lead.
    if (!voice) voice = voiceCatalog_.recommendedVoice;
    if (!voice) return "No installed system speech voice is available.";
    const std::string lead = isUsingFallbackVoice() ? "The saved voice is unavailable. PLOVEN is using " : "Using ";
    return lead + voice->name + " (" + voice->language + ").";
}

// Looks up the profile's own voice and, unlike voiceStatus(), does not turn to the recommended one
// when it is missing.
std::string ReaderService::voiceDescription(const ReaderVoiceProfile& profile) const {
    const auto found = voiceCatalog_.byIdentifier.find(profile.voiceIdentifier);
    if (found == voiceCatalog_.byIdentifier.end()) return "Saved voice unavailable on this computer";
    const ReaderVoice& voice = found->second;
    return voice.name + " \u2014 " + voice.language + " \u2014 " + std::string(displayTitle(voice.quality));
}

}  // namespace ploven
