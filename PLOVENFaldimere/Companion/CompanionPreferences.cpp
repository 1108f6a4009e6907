/*
 * Holds the companion's settings in memory and mirrors them in the user defaults. On construction
 * they are loaded from per-character keys, or taken over once from the earlier flat keys when no
 * profile version is stored yet. Getters read memory only. The per-character setters go through
 * one update step, which changes a copy, puts it in the map, signals and then writes it out.
 * Stored values are checked on reading, and missing or unusable ones give way to defaults.
 */
#include "PLOVENFaldimere/Companion/CompanionPreferences.hpp"

#include "PLOVENFaldimere/VoiceInput/NativeCompanionVoiceInputDriver.hpp"

#include <QLocale>
#include <QString>

#include <algorithm>
#include <array>
#include <utility>

namespace ploven {

namespace {

// Loading and resetting loop over this list, so a character missing here would get no loaded
// configuration.
constexpr std::array allCharacters{CompanionCharacter::ploven};

// The per-character keys, and the keys only a reset removes (the earlier flat layout and four keys
// nothing reads any more).
constexpr std::array<std::string_view, 9> characterKeySuffixes{
    "size",    "animationsEnabled", "plovenOutfit", "modelChoice", "modelChoiceInitialized", "voiceProfileID",
    "voiceLocaleIdentifier", "speaksVoiceReplies", "showsVoiceChatTranscript"};
constexpr std::array<std::string_view, 11> resetKeySuffixes{
    "enabled",   "presentation", "position",    "character",      "defaultCharacter",     "size",
    "animationsEnabled", "modelChoice",  "voiceProfileID", "onTop", "showsSidebarCompanion"};

// Flat keys have no character part, so "size" can exist in both layouts at once without a clash.
std::string flatKey(std::string_view suffix) { return std::string(CompanionPreferences::keyPrefix) + std::string(suffix); }

// A missing value and an unknown name both give the standard size.
CompanionSize sizeOrDefault(const std::optional<std::string>& raw) {
    return raw ? companionSize(*raw).value_or(CompanionSize::standard) : CompanionSize::standard;
}

}  // namespace

// Compares with the raw value of each size, so the stored spelling is defined in one place; the
// match is exact, including case.
std::optional<CompanionSize> companionSize(std::string_view raw) {
    for (const CompanionSize size : {CompanionSize::compact, CompanionSize::standard, CompanionSize::large}) {
        if (rawValue(size) == raw) return size;
    }
    return std::nullopt;
}

std::string_view title(CompanionSize size) {
    switch (size) {
        case CompanionSize::compact: return "Compact";
        case CompanionSize::standard: return "Standard";
        case CompanionSize::large: return "Large";
    }
    // Reached only by a value outside the enumeration; the switch has no default, which lets a
    // compiler warn when a new size is not handled.
    return "Standard";
}

double spriteHeight(CompanionSize size) {
    switch (size) {
        case CompanionSize::compact: return 220;
        case CompanionSize::standard: return 260;
        case CompanionSize::large: return 280;
    }
    return 260;
}

// Keeps the proportions of a 192 by 208 sprite cell: the standard height of 260 gives a width of
// 240.
double spriteWidth(CompanionSize size) { return spriteHeight(size) * 192.0 / 208.0; }

// None for an unknown name leaves the fallback to the caller.
std::optional<CompanionPlovenOutfit> companionPlovenOutfit(std::string_view raw) {
    for (const CompanionPlovenOutfit outfit :
         {CompanionPlovenOutfit::original, CompanionPlovenOutfit::giftWrap, CompanionPlovenOutfit::tannenbaum}) {
        if (rawValue(outfit) == raw) return outfit;
    }
    return std::nullopt;
}

std::string_view title(CompanionPlovenOutfit outfit) {
    switch (outfit) {
        case CompanionPlovenOutfit::original: return "Original";
        case CompanionPlovenOutfit::giftWrap: return "Gift Wrap";
        case CompanionPlovenOutfit::tannenbaum: return "Tannenbaum";
    }
    return "Gift Wrap";
}

// Motion sheets append their kind to this name, as in "PLOVEN-GiftWrap-Wave", so a change here
// also renames the sheets that are looked up.
std::string_view resourceBaseName(CompanionPlovenOutfit outfit) {
    switch (outfit) {
        case CompanionPlovenOutfit::original: return "PLOVEN";
        case CompanionPlovenOutfit::giftWrap: return "PLOVEN-GiftWrap";
        case CompanionPlovenOutfit::tannenbaum: return "PLOVEN-Tannenbaum";
    }
    return "PLOVEN-GiftWrap";
}

CompanionPreferences& CompanionPreferences::shared() {
    // Never destroyed: its store must not be written after the application's objects are gone.
    static auto* const instance = new CompanionPreferences(UserDefaults::standard());
    return *instance;
}

// The character's raw value is part of the key, so renaming it would cut off the settings already
// stored under it.
std::string CompanionPreferences::perCharacterKey(CompanionCharacter character, std::string_view suffix) {
    return std::string(keyPrefix) + "characters." + std::string(rawValue(character)) + "." + std::string(suffix);
}

std::string CompanionPreferences::defaultLocaleIdentifier() {
    // Worked out once per process; a system locale changed later takes effect at the next start.
    static const std::string identifier =
        defaultLocaleIdentifier(QLocale::system().name().toStdString(), NativeCompanionVoiceInputDriver::installedLocaleIdentifiers());
    return identifier;
}

std::string CompanionPreferences::defaultLocaleIdentifier(const std::string& systemName,
                                                          const std::vector<std::string>& recognitionLocales) {
    // The system's own language wins even when it is not among the recognition locales; "de_DE"
    // becomes "de-DE".
    if (namesLanguage(systemName)) return QString::fromStdString(systemName).replace(QLatin1Char('_'), QLatin1Char('-')).toStdString();
    constexpr std::string_view american = "en-US";
    // American English is also the answer when the list is empty, which keeps the access to its
    // first element below valid. A list of "de-DE" and "fr-FR" gives "de-DE".
    if (recognitionLocales.empty() || std::find(recognitionLocales.begin(), recognitionLocales.end(), american) != recognitionLocales.end()) {
        return std::string(american);
    }
    return recognitionLocales.front();
}

bool CompanionPreferences::namesLanguage(std::string_view localeIdentifier) {
    // Cutting at the first dot drops an encoding, so "C.UTF-8" is treated like "C" and names no
    // language.
    const QString language = QString::fromUtf8(localeIdentifier.data(), qsizetype(localeIdentifier.size())).section(QLatin1Char('.'), 0, 0);
    return !language.isEmpty() && language.compare(QLatin1String("C"), Qt::CaseInsensitive) != 0 &&
           language.compare(QLatin1String("POSIX"), Qt::CaseInsensitive) != 0;
}

CompanionPreferences::CompanionPreferences(UserDefaults defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {
    // Read straight into the member, so loading neither signals nor writes the value back.
    showsSidebarCompanion_ = defaults_.boolean(showsSidebarCompanionKey).value_or(false);
    // Every stored character reads as the one character there is.
    if (defaults_.string(defaultCharacterKey) != std::optional<std::string>(rawValue(CompanionCharacter::ploven))) {
        defaults_.setString(defaultCharacterKey, rawValue(CompanionCharacter::ploven));
    }
    // A missing version reads as 0 and leads to the migration below. From version 1 on, the flat
    // keys are no longer consulted for the configuration.
    if (defaults_.integer(profilesVersionKey).value_or(0) >= 1) {
        for (const CompanionCharacter character : allCharacters) configurations_[character] = storedConfiguration(character);
        return;
    }
    for (const CompanionCharacter character : allCharacters) configurations_[character] = Configuration{};
    configurations_[CompanionCharacter::ploven] = migratedConfiguration();
    // Writes the per-character keys and the version, so the migration runs once. The flat keys
    // stay in the store until a reset.
    persist(CompanionCharacter::ploven, configurations_[CompanionCharacter::ploven]);
}

// Kept in memory only: unlike the other setters, this one writes nothing to the store.
void CompanionPreferences::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    emit enabledChanged();
}

void CompanionPreferences::setShowsSidebarCompanion(bool shows) {
    // Written even when the value is unchanged, so a setting that was only a default becomes an
    // explicit entry. The signal is sent only for a real change.
    defaults_.setBoolean(showsSidebarCompanionKey, shows);
    if (shows == showsSidebarCompanion_) return;
    showsSidebarCompanion_ = shows;
    emit showsSidebarCompanionChanged();
}

// Sends no signal, although the getters and setters without a character argument then work on
// another configuration.
void CompanionPreferences::setCharacter(CompanionCharacter character) {
    character_ = character;
    defaults_.setString(characterKey, rawValue(character));
}

void CompanionPreferences::setDefaultCharacter(CompanionCharacter character) {
    defaultCharacter_ = character;
    defaults_.setString(defaultCharacterKey, rawValue(character));
}

CompanionPlovenOutfit CompanionPreferences::plovenOutfit() const { return configuration(character_).plovenOutfit; }

void CompanionPreferences::setPlovenOutfit(CompanionPlovenOutfit outfit) {
    update(character_, [outfit](Configuration& c) { c.plovenOutfit = outfit; });
}

// A character without a configuration counts as not initialized.
bool CompanionPreferences::hasInitializedModelChoice() const {
    const auto found = configurations_.find(character_);
    return found != configurations_.end() && found->second.modelChoiceInitialized;
}

// This getter and those below read a copy of the configuration, so a character without an entry
// yields the defaults and no entry is created.
CompanionSize CompanionPreferences::size(CompanionCharacter character) const { return configuration(character).size; }
bool CompanionPreferences::animationsEnabled(CompanionCharacter character) const {
    return configuration(character).animationsEnabled;
}
std::optional<CompanionModelChoice> CompanionPreferences::modelChoice(CompanionCharacter character) const {
    return configuration(character).modelChoice;
}
std::optional<UUID> CompanionPreferences::voiceProfileID(CompanionCharacter character) const {
    return configuration(character).voiceProfileID;
}
std::string CompanionPreferences::voiceLocaleIdentifier(CompanionCharacter character) const {
    return configuration(character).voiceLocaleIdentifier;
}
bool CompanionPreferences::speaksVoiceReplies(CompanionCharacter character) const {
    return configuration(character).speaksVoiceReplies;
}
bool CompanionPreferences::showsVoiceChatTranscript(CompanionCharacter character) const {
    return configuration(character).showsVoiceChatTranscript;
}

void CompanionPreferences::setSize(CompanionSize size, CompanionCharacter character) {
    update(character, [size](Configuration& c) { c.size = size; });
}
void CompanionPreferences::setAnimationsEnabled(bool enabled, CompanionCharacter character) {
    update(character, [enabled](Configuration& c) { c.animationsEnabled = enabled; });
}
void CompanionPreferences::setVoiceProfileID(const std::optional<UUID>& id, CompanionCharacter character) {
    // Capturing by reference is enough here and in the setters below, because the change runs
    // before update returns.
    update(character, [&id](Configuration& c) { c.voiceProfileID = id; });
}
void CompanionPreferences::setVoiceLocaleIdentifier(std::string identifier, CompanionCharacter character) {
    update(character, [&identifier](Configuration& c) { c.voiceLocaleIdentifier = std::move(identifier); });
}
void CompanionPreferences::setSpeaksVoiceReplies(bool speaks, CompanionCharacter character) {
    update(character, [speaks](Configuration& c) { c.speaksVoiceReplies = speaks; });
}
void CompanionPreferences::setShowsVoiceChatTranscript(bool shows, CompanionCharacter character) {
    update(character, [shows](Configuration& c) { c.showsVoiceChatTranscript = shows; });
}
void CompanionPreferences::setModelChoice(const std::optional<CompanionModelChoice>& choice,
                                          CompanionCharacter character) {
    // Clearing the choice sets the flag as well, so an automatic first choice does not undo a
    // deliberate "none".
    update(character, [&choice](Configuration& c) {
        c.modelChoice = choice;
        c.modelChoiceInitialized = true;
    });
}

bool CompanionPreferences::initializeModelChoiceIfNeeded(const CompanionModelChoice& choice) {
    const Configuration current = configuration(character_);
    // Any of the three conditions refuses: a choice was already made, one is present, or the
    // offered one is not valid. True therefore means that this very choice was stored.
    if (current.modelChoiceInitialized || current.modelChoice || !choice.isValid()) return false;
    update(character_, [&choice](Configuration& c) {
        c.modelChoice = choice;
        c.modelChoiceInitialized = true;
    });
    return true;
}

void CompanionPreferences::restoreModelChoice(const std::optional<CompanionModelChoice>& choice, bool initialized) {
    // A choice is taken back only if it is valid and marked as initialized. None is accepted with
    // either flag: with false it returns to the state before any choice, with true to a
    // deliberately cleared one.
    if (choice && (!choice->isValid() || !initialized)) return;
    update(character_, [&choice, initialized](Configuration& c) {
        c.modelChoice = choice;
        c.modelChoiceInitialized = initialized;
    });
}

// The setters come first because some of them write to the store; the keys are removed after them
// so that those writes do not outlast the reset.
void CompanionPreferences::reset() {
    setEnabled(false);
    setShowsSidebarCompanion(false);
    setCharacter(CompanionCharacter::ploven);
    setDefaultCharacter(CompanionCharacter::ploven);
    // Assigned directly instead of through update, which would write out the very keys that are
    // removed below.
    for (const CompanionCharacter character : allCharacters) configurations_[character] = Configuration{};
    emit configurationsChanged();
    for (const std::string_view suffix : characterKeySuffixes) {
        defaults_.remove(perCharacterKey(CompanionCharacter::ploven, suffix));
    }
    for (const std::string_view suffix : resetKeySuffixes) defaults_.remove(flatKey(suffix));
    // The next start reads the now absent per-character keys instead of migrating again.
    defaults_.setInteger(profilesVersionKey, 1);
}

// Returns a copy, so changing the result has no effect until it is put back into the map.
CompanionPreferences::Configuration CompanionPreferences::configuration(CompanionCharacter character) const {
    const auto found = configurations_.find(character);
    return found == configurations_.end() ? Configuration{} : found->second;
}

// Starts from a default configuration and replaces only what the store can supply, so one damaged
// entry does not spoil the others.
CompanionPreferences::Configuration CompanionPreferences::storedConfiguration(CompanionCharacter character) const {
    const auto key = [character](std::string_view suffix) { return perCharacterKey(character, suffix); };
    Configuration configuration;
    configuration.size = sizeOrDefault(defaults_.string(key("size")));
    configuration.animationsEnabled = defaults_.boolean(key("animationsEnabled")).value_or(true);
    configuration.modelChoice = storedModelChoice(key("modelChoice"));
    if (const auto raw = defaults_.string(key("voiceProfileID"))) configuration.voiceProfileID = UUID::parse(*raw);
    if (const auto locale = defaults_.string(key("voiceLocaleIdentifier"))) {
        // The length is counted in UTF-16 units, not bytes. An empty or overlong identifier leaves
        // the default in place.
        const qsizetype length = QString::fromStdString(*locale).size();
        // One that names no language was the default of a C locale once: the default now replaces it.
        if (length > 0 && std::size_t(length) <= largestLocaleIdentifierLength && namesLanguage(*locale)) {
            configuration.voiceLocaleIdentifier = *locale;
        }
    }
    if (const auto outfit = defaults_.string(key("plovenOutfit"))) {
        // An unknown outfit name becomes the gift wrap, while a missing key leaves the
        // configuration's own default.
        configuration.plovenOutfit = companionPlovenOutfit(*outfit).value_or(CompanionPlovenOutfit::giftWrap);
    }
    // A choice that was stored but cannot be read still counts as made.
    configuration.modelChoiceInitialized =
        defaults_.boolean(key("modelChoiceInitialized")).value_or(defaults_.contains(key("modelChoice")));
    configuration.speaksVoiceReplies = defaults_.boolean(key("speaksVoiceReplies")).value_or(true);
    configuration.showsVoiceChatTranscript = defaults_.boolean(key("showsVoiceChatTranscript")).value_or(false);
    return configuration;
}

// The flat layout supplies only size, animations, model choice and voice profile; the other
// settings start with their defaults. Nothing is written here, the constructor does that.
CompanionPreferences::Configuration CompanionPreferences::migratedConfiguration() const {
    Configuration configuration;
    configuration.size = sizeOrDefault(defaults_.string(flatKey("size")));
    configuration.animationsEnabled = defaults_.boolean(flatKey("animationsEnabled")).value_or(true);
    configuration.modelChoice = storedModelChoice(flatKey("modelChoice"));
    if (const auto raw = defaults_.string(flatKey("voiceProfileID"))) configuration.voiceProfileID = UUID::parse(*raw);
    // Asks whether the key exists, not whether it could be read, so an unreadable choice still
    // blocks the automatic first one.
    configuration.modelChoiceInitialized = defaults_.contains(flatKey("modelChoice"));
    return configuration;
}

std::optional<CompanionModelChoice> CompanionPreferences::storedModelChoice(std::string_view key) const {
    const auto data = defaults_.data(key);
    // The size is checked before parsing, so overlong data never reaches the JSON reader. Writing
    // keeps to the same limit, so a stored choice is not refused for its size.
    if (!data || data->size() > largestModelChoiceBytes) return std::nullopt;
    auto choice = CompanionModelChoice::fromJSON(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!choice || !choice->isValid()) return std::nullopt;
    return choice;
}

// The map holds the new configuration before the signal goes out, so receivers that call the
// getters see the new values. The signal is sent even when the change leaves everything as it was.
// As a template defined in a source file, it can serve only callers in this file.
template <typename Change>
void CompanionPreferences::update(CompanionCharacter character, Change&& change) {
    Configuration configuration = this->configuration(character);
    std::forward<Change>(change)(configuration);
    configurations_[character] = configuration;
    emit configurationsChanged();
    persist(character, configuration);
}

// Writes the whole configuration each time, not just the changed setting. Optional settings
// without a value have their key removed, since a leftover entry would bring the old value back at
// the next start.
void CompanionPreferences::persist(CompanionCharacter character, const Configuration& configuration) {
    const auto key = [character](std::string_view suffix) { return perCharacterKey(character, suffix); };
    defaults_.setString(key("size"), rawValue(configuration.size));
    defaults_.setBoolean(key("animationsEnabled"), configuration.animationsEnabled);
    defaults_.setString(key("plovenOutfit"), rawValue(configuration.plovenOutfit));
    defaults_.setString(key("voiceLocaleIdentifier"), configuration.voiceLocaleIdentifier);
    defaults_.setBoolean(key("speaksVoiceReplies"), configuration.speaksVoiceReplies);
    defaults_.setBoolean(key("showsVoiceChatTranscript"), configuration.showsVoiceChatTranscript);
    defaults_.setBoolean(key("modelChoiceInitialized"), configuration.modelChoiceInitialized);
    // An invalid choice becomes an empty string and is removed below like a missing one. The
    // initialized flag written above is kept, so the choice still counts as made.
    const std::string json =
        configuration.modelChoice && configuration.modelChoice->isValid() ? configuration.modelChoice->json() : "";
    if (!json.empty() && json.size() <= largestModelChoiceBytes) {
        // Stored as raw bytes, the form in which it is read back.
        defaults_.setData(key("modelChoice"), std::vector<std::uint8_t>(json.begin(), json.end()));
    } else {
        defaults_.remove(key("modelChoice"));
    }
    if (configuration.voiceProfileID) {
        defaults_.setString(key("voiceProfileID"), configuration.voiceProfileID->uuidString());
    } else {
        defaults_.remove(key("voiceProfileID"));
    }
    // Marks the per-character layout as present, so the next start reads these keys and does not
    // migrate over them.
    defaults_.setInteger(profilesVersionKey, 1);
}

}  // namespace ploven
