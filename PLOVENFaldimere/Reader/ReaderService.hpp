#pragma once

// Reads text aloud, one source at a time. A source is named by the caller: a turn's upper-case UUID
// string, "settings-reader-preview" for the settings sample. A whole text is read in chunks of at most
// 800 characters; a reply that is still streaming is followed piece by piece as it grows. The service
// also keeps the reader settings (voice, rate, pitch, volume), the voice profiles and the catalogue of
// installed voices. What goes wrong is reported through lastPlaybackCompletion, never thrown.
// One instance for the application, made by the shell. Main thread.

// moc cannot read the standard library's concepts these headers reach.
#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Reader/ReaderActivity.hpp"
#include "PLOVENFaldimere/Reader/ReaderSpeechDriving.hpp"
#include "PLOVENFaldimere/Reader/ReaderVoice.hpp"
#include "PLOVENFaldimere/Reader/ReaderVoiceProfile.hpp"
#endif

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace ploven {

class ReaderVoiceAvailabilityCenter;

class ReaderService final : public QObject, private ReaderSpeechDriverDelegate {
    Q_OBJECT

public:
    // The settings one reading speaks with.
    struct PlaybackSettings {
        // Absent: the synthesizer's default voice.
        std::optional<std::string> voiceIdentifier;
        float rate = 0.5F;
        float pitch = 1.0F;
        float volume = 1.0F;
        bool requiresExactVoice = false;
        friend bool operator==(const PlaybackSettings&, const PlaybackSettings&) = default;
    };

    // Largest chunk handed to the driver and largest piece taken from a streaming reply.
    static constexpr std::size_t maximumChunkCharacters = 800;
    // A streaming piece ends at a word boundary only from this many characters on.
    static constexpr std::size_t minimumWordBoundaryCharacters = 96;

    static constexpr float defaultRate = 0.5F;
    static constexpr float defaultPitch = 1.0F;
    static constexpr float defaultVolume = 1.0F;

    // A null driver makes the synthesizer's own (NativeReaderSpeechDriver). `localeIdentifier` is the
    // user's locale ("en_GB"); its language picks the recommended voice.
    ReaderService(std::shared_ptr<ReaderSpeechDriving> driver, std::shared_ptr<UserDefaults> userDefaults,
                  std::string localeIdentifier, ReaderVoiceAvailabilityCenter& notificationCenter,
                  QObject* parent = nullptr);
    ~ReaderService() override;

    // ---- Playback

    const ReaderActivity& activity() const { return activity_; }
    const std::optional<std::string>& pausedSourceID() const { return pausedSourceID_; }
    const std::optional<ReaderPlaybackCompletion>& lastPlaybackCompletion() const { return lastPlaybackCompletion_; }
    // A reading that did not start because nothing could be heard, with the driver's reason, for the
    // control that asked for it; cleared when a reading starts.
    struct PlaybackIssue {
        std::string sourceID;
        std::string message;
        friend bool operator==(const PlaybackIssue&, const PlaybackIssue&) = default;
    };
    const std::optional<PlaybackIssue>& playbackIssue() const { return playbackIssue_; }

    // Called with the new source before a new reading replaces the current one.
    using WillStartPlayback = std::function<void(const std::string& sourceID)>;
    const WillStartPlayback& willStartPlayback() const { return willStartPlayback_; }
    void setWillStartPlayback(WillStartPlayback hook) { willStartPlayback_ = std::move(hook); }

    // Reads the whole text with the current settings, read anew for each chunk; a blank text changes nothing.
    void start(const std::string& sourceID, const std::string& text, bool isPreview);
    // Stops the source when it is being read; otherwise reads it with the profile's settings.
    void toggleMessage(const std::string& sourceID, const std::string& text, const std::optional<UUID>& voiceProfileID);
    // Stops the source when it is being read; otherwise follows it while `isStreaming`, else reads it
    // whole, with the given settings (absent: the current settings).
    void toggleMessage(const std::string& sourceID, const std::string& text, bool isStreaming,
                       const std::optional<PlaybackSettings>& settings);
    // Every update of an assistant turn, read or not; only a followed source is affected.
    void observeMessageUpdate(const std::string& sourceID, const std::string& text, bool isStreaming);
    // True when the reading of that source is paused afterwards.
    bool pause(const std::string& sourceID);
    // True when the paused reading of that source was resumed.
    bool resume(const std::string& sourceID);
    // Callers pass `interrupted`; nothing is recorded when idle.
    void stop(ReaderPlaybackCompletion::Outcome outcome);
    // "Paused", "Waiting for more text", "Reading as response arrives" or "Speaking 2 of 5"; absent for
    // a source not being read.
    std::optional<std::string> progressLabel(const std::string& sourceID) const;
    // Ends a reading whose utterance the synthesizer lost while the application was inactive.
    void recoverAfterApplicationActivation();

    // ---- Voices

    const ReaderVoiceCatalog& voiceCatalog() const { return voiceCatalog_; }
    const std::string& localeIdentifier() const { return localeIdentifier_; }
    void refreshVoiceCatalog();
    // The installed voice named by selectedVoiceIdentifier.
    std::optional<ReaderVoice> selectedVoice() const;
    bool isUsingFallbackVoice() const;
    std::string voiceStatus() const;
    std::string voiceDescription(const ReaderVoiceProfile& profile) const;

    // ---- Settings and voice profiles (every write is clamped and stored at once)

    const std::string& selectedVoiceIdentifier() const { return selectedVoiceIdentifier_; }
    void setSelectedVoiceIdentifier(std::string identifier);
    float rate() const { return rate_; }
    void setRate(float rate);
    float pitch() const { return pitch_; }
    void setPitch(float pitch);
    float volume() const { return volume_; }
    void setVolume(float volume);

    const std::vector<ReaderVoiceProfile>& storedVoiceProfiles() const { return storedVoiceProfiles_; }
    // The stored profiles by name as the file manager sorts names; equal names keep their stored order.
    std::vector<ReaderVoiceProfile> voiceProfiles() const;
    const std::optional<std::string>& voiceProfileStorageWarning() const { return voiceProfileStorageWarning_; }
    // These throw ReaderVoiceProfileError and change nothing when they fail.
    ReaderVoiceProfile saveCurrentProfile(std::string_view name);
    void replaceVoiceProfiles(const std::vector<ReaderVoiceProfile>& profiles);
    void applyVoiceProfile(const UUID& id);
    void renameVoiceProfile(const UUID& id, std::string_view name);
    void deleteVoiceProfile(const UUID& id);
    bool voiceProfileMatchesCurrentSettings(const ReaderVoiceProfile& profile) const;
    // Why readings for that profile use the current settings instead; absent when it can be used.
    std::optional<std::string> voiceProfilePlaybackIssue(const std::optional<UUID>& profileID) const;
    void resetPreferences(bool clearProfiles);
    // The profile's settings, or the current settings when the profile is absent or its voice is not installed.
    PlaybackSettings playbackSettings(const std::optional<UUID>& profileID) const;
    PlaybackSettings currentReaderSettings() const;

signals:
    void activityChanged();
    void pausedSourceIDChanged();
    void lastPlaybackCompletionChanged();
    void playbackIssueChanged();
    void voiceCatalogChanged();
    void selectedVoiceIdentifierChanged();
    void rateChanged();
    void pitchChanged();
    void volumeChanged();
    void storedVoiceProfilesChanged();
    void voiceProfileStorageWarningChanged();

private:
    struct StreamingFollow {
        std::string sourceID;
        // The whole reply as last seen.
        std::string observedText;
        // Received and not yet handed to the speaker.
        std::string pendingText;
        bool isStreaming = true;
    };

    void readerSpeechDriverDidFinish(ReaderSpeechDriving& driver, const UUID& utteranceID, bool successfully) override;

    bool isReadingSource(const std::string& sourceID) const;
    // True, and the source told why, when the driver could make nothing heard.
    bool refusesUnheardReading(const std::string& sourceID);
    // The steps a new whole-text reading shares: answers the chunks, empty when nothing starts.
    std::vector<std::string> replaceReadingWith(const std::string& sourceID, const std::string& text);
    void beginChunks(const std::string& sourceID, std::vector<std::string> chunks, bool isPreview,
                     std::optional<PlaybackSettings> settings);
    void startFollowing(const std::string& sourceID, const std::string& text, const std::optional<PlaybackSettings>& settings);
    void speakNextStreamingChunkOrWait();
    void speakCurrentChunk();
    void recordCompletion(ReaderPlaybackCompletion::Outcome outcome);
    void setActivity(ReaderActivity activity);
    void setPausedSourceID(std::optional<std::string> sourceID);

    void loadSettingsAndProfiles(bool& voiceIdentifierWasAbsent);
    void scheduleVoiceCatalogRefresh();
    const ReaderVoiceProfile* storedProfile(const UUID& id) const;

    ReaderActivity activity_;
    std::optional<std::string> pausedSourceID_;
    WillStartPlayback willStartPlayback_;
    std::optional<ReaderPlaybackCompletion> lastPlaybackCompletion_;
    std::optional<PlaybackIssue> playbackIssue_;
    std::uint64_t playbackCompletionRevision_ = 0;
    std::vector<ReaderVoiceProfile> storedVoiceProfiles_;
    std::optional<std::string> voiceProfileStorageWarning_;
    std::string selectedVoiceIdentifier_;
    float rate_ = defaultRate;
    float pitch_ = defaultPitch;
    float volume_ = defaultVolume;
    std::shared_ptr<ReaderSpeechDriving> driver_;
    std::shared_ptr<UserDefaults> userDefaults_;
    std::string localeIdentifier_;
    ReaderVoiceCatalog voiceCatalog_;
    QPointer<ReaderVoiceAvailabilityCenter> notificationCenter_;
    QMetaObject::Connection voiceAvailabilityObservation_;
    // Running while a catalogue refresh is pending.
    QTimer* voiceCatalogRefresh_ = nullptr;
    std::vector<std::string> chunks_;
    std::size_t currentChunkIndex_ = 0;
    std::optional<UUID> currentUtteranceID_;
    // Absent: the current settings, read anew for every chunk.
    std::optional<PlaybackSettings> playbackSettings_;
    std::optional<StreamingFollow> streamingFollow_;
    bool driverPauseRequested_ = false;
};

}  // namespace ploven
