// ReaderService: the reader settings, stored at every write, and the voice profiles.

#include "PLOVENFaldimere/Reader/ReaderService.hpp"

#include "PLOVENFaldimere/Foundation/LocalizedStandardOrder.hpp"
#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"

#include <algorithm>
#include <cmath>

namespace ploven {

namespace {

constexpr std::string_view voiceIdentifierKey = "reader.voiceIdentifier";
constexpr std::string_view rateKey = "reader.rate";
constexpr std::string_view pitchKey = "reader.pitch";
constexpr std::string_view volumeKey = "reader.volume";
constexpr std::string_view voiceProfilesKey = "reader.voiceProfiles.v1";

constexpr std::string_view unreadableProfilesWarning = "Saved Voice Profiles could not be read and were not loaded.";

// Limits one setting to its range, both ends included; for rateRange 3.0 gives 1.0 and 0.02 gives
// 0.1.
struct SettingRange {
    float minimum;
    float maximum;
    float standard;

    // A value that is no number at all takes the default.
    float clamped(double value) const {
        if (std::isnan(value)) return standard;
        if (value <= minimum) return minimum;
        if (value > maximum) return maximum;
        // Narrowed only after both range checks, since casting a double beyond float's range is
        // undefined.
        return static_cast<float>(value);
    }
};

constexpr SettingRange rateRange{0.1F, 1.0F, ReaderService::defaultRate};
constexpr SettingRange pitchRange{0.5F, 2.0F, ReaderService::defaultPitch};
constexpr SettingRange volumeRange{0.0F, 1.0F, ReaderService::defaultVolume};

// A missing key gives the default, while a stored value of another type goes through clamped() as
// 0: text under the rate key gives 0.1, not 0.5.
float loadedSetting(const UserDefaults& defaults, std::string_view key, const SettingRange& range) {
    if (!defaults.contains(key)) return range.standard;
    // Anything stored that is no number reads as 0, as a float read of the defaults does.
    double value = 0;
    if (const auto number = defaults.number(key)) {
        value = *number;
    } else if (const auto integer = defaults.integer(key)) {
        value = static_cast<double>(*integer);
    }
    return range.clamped(value);
}

}  // namespace

// Assigns the members directly and emits nothing, unlike the setters. The flag tells a voice
// identifier that was not stored from one stored as an empty string, as both leave
// selectedVoiceIdentifier_ empty.
void ReaderService::loadSettingsAndProfiles(bool& voiceIdentifierWasAbsent) {
    const auto identifier = userDefaults_->string(voiceIdentifierKey);
    voiceIdentifierWasAbsent = !identifier.has_value();
    selectedVoiceIdentifier_ = identifier.value_or("");
    // Loaded values are clamped but not written back.
    rate_ = loadedSetting(*userDefaults_, rateKey, rateRange);
    pitch_ = loadedSetting(*userDefaults_, pitchKey, pitchRange);
    volume_ = loadedSetting(*userDefaults_, volumeKey, volumeRange);

    const auto data = userDefaults_->data(voiceProfilesKey);
    if (!data) return;
    try {
        ReaderVoiceProfileCollection collection = ReaderVoiceProfileCollection::decoded(*data);
        // Thrown inside the try, so an unknown version ends in the handler below, with an empty
        // list and the warning set.
        if (collection.schemaVersion != ReaderVoiceProfileCollection::currentSchemaVersion) {
            throw JSONDecodingError("schemaVersion", "an unknown version");
        }
        ReaderVoiceProfilePolicy::validate(collection.profiles);
        // Reached only when decoding, version check and validation have all passed, so the
        // profiles are taken whole or not at all.
        storedVoiceProfiles_ = std::move(collection.profiles);
    } catch (const std::exception&) {
        // The document stays stored until a profile change replaces it.
        storedVoiceProfiles_.clear();
        voiceProfileStorageWarning_ = std::string(unreadableProfilesWarning);
    }
}

void ReaderService::setSelectedVoiceIdentifier(std::string identifier) {
    // Stored before the next line moves the identifier away. The identifier is not looked up in
    // the catalogue here; selectedVoice() and its callers deal with one that is not installed.
    userDefaults_->setString(voiceIdentifierKey, identifier);
    assignIfChanged(selectedVoiceIdentifier_, std::move(identifier), [this] { emit selectedVoiceIdentifierChanged(); });
}

void ReaderService::setRate(float rate) {
    rate = rateRange.clamped(rate);
    userDefaults_->setNumber(rateKey, rate);
    assignIfChanged(rate_, rate, [this] { emit rateChanged(); });
}

void ReaderService::setPitch(float pitch) {
    pitch = pitchRange.clamped(pitch);
    userDefaults_->setNumber(pitchKey, pitch);
    assignIfChanged(pitch_, pitch, [this] { emit pitchChanged(); });
}

void ReaderService::setVolume(float volume) {
    volume = volumeRange.clamped(volume);
    userDefaults_->setNumber(volumeKey, volume);
    assignIfChanged(volume_, volume, [this] { emit volumeChanged(); });
}

// The pointer leads into storedVoiceProfiles_ and is valid only until that vector changes, so
// callers copy what they need before they replace the list or emit a signal.
const ReaderVoiceProfile* ReaderService::storedProfile(const UUID& id) const {
    const auto found = std::find_if(storedVoiceProfiles_.begin(), storedVoiceProfiles_.end(),
                                    [&](const ReaderVoiceProfile& profile) { return profile.id == id; });
    return found == storedVoiceProfiles_.end() ? nullptr : &*found;
}

// Sorts a copy, so positions in the result are not positions in storedVoiceProfiles_. Use the id
// to get back to a stored profile.
std::vector<ReaderVoiceProfile> ReaderService::voiceProfiles() const {
    std::vector<ReaderVoiceProfile> profiles = storedVoiceProfiles_;
    const LocalizedStandardOrder order;
    std::stable_sort(profiles.begin(), profiles.end(),
                     [&](const ReaderVoiceProfile& a, const ReaderVoiceProfile& b) { return order(a.name, b.name); });
    return profiles;
}

// Saving, renaming and deleting all end here with a complete new list. Validation and encoding
// come first because they can throw; until both have succeeded, neither the store nor the members
// have changed.
void ReaderService::replaceVoiceProfiles(const std::vector<ReaderVoiceProfile>& profiles) {
    ReaderVoiceProfilePolicy::validate(profiles);
    const std::vector<std::uint8_t> document = ReaderVoiceProfileCollection{.profiles = profiles}.encoded();
    userDefaults_->setData(voiceProfilesKey, document);
    assignIfChanged(storedVoiceProfiles_, profiles, [this] { emit storedVoiceProfilesChanged(); });
    // The document just written replaces one that could not be read, so the warning no longer
    // applies.
    assignIfChanged(voiceProfileStorageWarning_, std::optional<std::string>(), [this] { emit voiceProfileStorageWarningChanged(); });
}

ReaderVoiceProfile ReaderService::saveCurrentProfile(std::string_view name) {
    // While the selected voice is missing, the profile records the voice actually in use.
    std::optional<ReaderVoice> voice = selectedVoice();
    if (!voice) voice = voiceCatalog_.recommendedVoice;
    // Reached only with an empty catalogue, since one that holds any voice also has a recommended
    // one.
    if (!voice) throw ReaderVoiceProfileError(ReaderVoiceProfileError::Kind::invalidVoiceIdentifier);
    const UUID id = UUID::random();
    ReaderVoiceProfile profile{.id = id,
                               .name = ReaderVoiceProfilePolicy::validatedName(name),
                               .voiceIdentifier = voice->identifier,
                               .rate = rate_,
                               .pitch = pitch_,
                               .volume = volume_};
    std::vector<ReaderVoiceProfile> profiles = storedVoiceProfiles_;
    profiles.push_back(profile);
    replaceVoiceProfiles(profiles);
    return profile;
}

// Copies a profile into the current settings; no link to the profile remains, so renaming or
// deleting it later leaves these settings as they are.
void ReaderService::applyVoiceProfile(const UUID& id) {
    const ReaderVoiceProfile* found = storedProfile(id);
    if (found == nullptr) throw ReaderVoiceProfileError(ReaderVoiceProfileError::Kind::profileNotFound);
    // A copy, because the setters below emit signals, and a handler that changes the profile list
    // would leave the pointer dangling.
    const ReaderVoiceProfile profile = *found;
    // Checked before the first setter, so a rejected profile changes no setting. After that each
    // setter emits on its own: a handler of the voice signal can still see the old rate, pitch and
    // volume.
    ReaderVoiceProfilePolicy::validate(profile);
    setSelectedVoiceIdentifier(profile.voiceIdentifier);
    setRate(profile.rate);
    setPitch(profile.pitch);
    setVolume(profile.volume);
}

void ReaderService::renameVoiceProfile(const UUID& id, std::string_view name) {
    const ReaderVoiceProfile* found = storedProfile(id);
    if (found == nullptr) throw ReaderVoiceProfileError(ReaderVoiceProfileError::Kind::profileNotFound);
    // The position carries over to the copy made next, which has the same order; the pointer
    // itself would still lead to the stored, constant profile.
    const auto index = static_cast<std::size_t>(found - storedVoiceProfiles_.data());
    std::vector<ReaderVoiceProfile> profiles = storedVoiceProfiles_;
    profiles[index].name = ReaderVoiceProfilePolicy::validatedName(name);
    replaceVoiceProfiles(profiles);
}

void ReaderService::deleteVoiceProfile(const UUID& id) {
    // Without this check an unknown id would pass silently and rewrite the same list.
    if (storedProfile(id) == nullptr) throw ReaderVoiceProfileError(ReaderVoiceProfileError::Kind::profileNotFound);
    std::vector<ReaderVoiceProfile> profiles;
    std::copy_if(storedVoiceProfiles_.begin(), storedVoiceProfiles_.end(), std::back_inserter(profiles),
                 [&](const ReaderVoiceProfile& profile) { return profile.id != id; });
    replaceVoiceProfiles(profiles);
}

// Exact float comparison works here because clamped() returns a value within its range unchanged,
// so a profile matches right after applyVoiceProfile(). The voice is compared with the selected
// one, not the one in use: with "a" selected but missing and "b" recommended, saveCurrentProfile()
// stores "b" and the new profile does not match.
bool ReaderService::voiceProfileMatchesCurrentSettings(const ReaderVoiceProfile& profile) const {
    return profile.voiceIdentifier == selectedVoiceIdentifier_ && profile.rate == rate_ && profile.pitch == pitch_ &&
           profile.volume == volume_;
}

// Tests the same two conditions on which playbackSettings() falls back, an unknown profile and a
// voice that is not installed. Change both together, or the message and the reading will disagree.
std::optional<std::string> ReaderService::voiceProfilePlaybackIssue(const std::optional<UUID>& profileID) const {
    if (!profileID) return std::nullopt;
    const ReaderVoiceProfile* profile = storedProfile(*profileID);
    if (profile == nullptr) {
        return "The selected Voice Profile is unavailable. New readings use your current Reader settings until you "
               "choose another profile.";
    }
    if (!voiceCatalog_.byIdentifier.contains(profile->voiceIdentifier)) {
        return "The voice saved in " + profile->name +
               " is unavailable on this computer. New readings use your current Reader settings until that voice is "
               "available or you choose another profile.";
    }
    return std::nullopt;
}

// Writes the defaults through the setters instead of removing the keys, so the next load finds a
// voice identifier present, even an empty one from a catalogue without voices.
void ReaderService::resetPreferences(bool clearProfiles) {
    setSelectedVoiceIdentifier(voiceCatalog_.recommendedVoice ? voiceCatalog_.recommendedVoice->identifier : "");
    setRate(defaultRate);
    setPitch(defaultPitch);
    setVolume(defaultVolume);
    if (!clearProfiles) return;
    // Removing the key also discards a document that could not be read, which is why the warning
    // is cleared below. Without clearProfiles both the profiles and the warning stay.
    userDefaults_->remove(voiceProfilesKey);
    assignIfChanged(storedVoiceProfiles_, std::vector<ReaderVoiceProfile>(), [this] { emit storedVoiceProfilesChanged(); });
    assignIfChanged(voiceProfileStorageWarning_, std::optional<std::string>(), [this] { emit voiceProfileStorageWarningChanged(); });
}

ReaderService::PlaybackSettings ReaderService::currentReaderSettings() const {
    std::optional<ReaderVoice> voice = selectedVoice();
    // Only the answer falls back; selectedVoiceIdentifier_ is left alone, so the chosen voice is
    // used again once the catalogue lists it.
    if (!voice) voice = voiceCatalog_.recommendedVoice;
    return {.voiceIdentifier = voice ? std::optional<std::string>(voice->identifier) : std::nullopt,
            .rate = rate_,
            .pitch = pitch_,
            .volume = volume_,
            .requiresExactVoice = false};
}

ReaderService::PlaybackSettings ReaderService::playbackSettings(const std::optional<UUID>& profileID) const {
    if (!profileID) return currentReaderSettings();
    const ReaderVoiceProfile* profile = storedProfile(*profileID);
    // The fallback is complete: a profile with rate 0.8 whose voice is missing gives the current
    // rate too, never a mix of both.
    if (profile == nullptr || !voiceCatalog_.byIdentifier.contains(profile->voiceIdentifier)) return currentReaderSettings();
    return {.voiceIdentifier = profile->voiceIdentifier,
            .rate = profile->rate,
            .pitch = profile->pitch,
            .volume = profile->volume,
            .requiresExactVoice = false};
}

}  // namespace ploven
