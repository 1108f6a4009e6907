#pragma once

// What the user chooses about the desktop companion: whether it is shown now, whether the sidebar
// shows the animated companion, the current and default character, and one configuration per
// character (size, animations, outfit, model, voice profile, recognition locale, spoken replies,
// transcript). Every change is written through to the user's defaults at once; a stored value that
// is absent, of another kind or out of its limits reads as its default. Main thread.

// moc cannot read the standard library's concepts these headers reach.
#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"
#endif

#include <QObject>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

enum class CompanionSize { compact, standard, large };

constexpr std::string_view rawValue(CompanionSize size) {
    switch (size) {
        case CompanionSize::compact: return "compact";
        case CompanionSize::standard: return "standard";
        case CompanionSize::large: return "large";
    }
    return "standard";
}
std::optional<CompanionSize> companionSize(std::string_view raw);
std::string_view title(CompanionSize size);
// The sprite's height in the companion panel; its width follows the cell's 192 : 208 ratio.
double spriteHeight(CompanionSize size);
double spriteWidth(CompanionSize size);

enum class CompanionPlovenOutfit { original, giftWrap, tannenbaum };

constexpr std::string_view rawValue(CompanionPlovenOutfit outfit) {
    switch (outfit) {
        case CompanionPlovenOutfit::original: return "original";
        case CompanionPlovenOutfit::giftWrap: return "giftWrap";
        case CompanionPlovenOutfit::tannenbaum: return "tannenbaum";
    }
    return "giftWrap";
}
std::optional<CompanionPlovenOutfit> companionPlovenOutfit(std::string_view raw);
std::string_view title(CompanionPlovenOutfit outfit);
// The base name of the outfit's packaged sprite art.
std::string_view resourceBaseName(CompanionPlovenOutfit outfit);

class CompanionPreferences final : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view keyPrefix = "ploven.faldimere.companion.";
    static constexpr std::string_view showsSidebarCompanionKey = "ploven.faldimere.companion.showsSidebarCompanion";
    static constexpr std::string_view characterKey = "ploven.faldimere.companion.character";
    static constexpr std::string_view defaultCharacterKey = "ploven.faldimere.companion.defaultCharacter";
    static constexpr std::string_view profilesVersionKey = "ploven.faldimere.companion.characterProfilesVersion";
    // A stored model choice longer than this is not read, and none this long is written.
    static constexpr std::size_t largestModelChoiceBytes = 4096;
    static constexpr std::size_t largestLocaleIdentifierLength = 100;

    // The process-wide preferences over the standard defaults store; they live until the process ends.
    static CompanionPreferences& shared();
    // "ploven.faldimere.companion.characters.<character>.<suffix>".
    static std::string perCharacterKey(CompanionCharacter character, std::string_view suffix);
    // The current locale's identifier with "-" separators (en_GB becomes en-GB), found once.
    static std::string defaultLocaleIdentifier();
    // The identifier of the locale `systemName` ("en_GB"); for one that names no language (C, POSIX)
    // a language the recogniser has, American English first.
    static std::string defaultLocaleIdentifier(const std::string& systemName, const std::vector<std::string>& recognitionLocales);
    // False for C and POSIX (in any case, with or without an encoding), which name no language.
    static bool namesLanguage(std::string_view localeIdentifier);

    // Loads every character's configuration; migrates the earlier flat keys once.
    explicit CompanionPreferences(UserDefaults defaults, QObject* parent = nullptr);

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool showsSidebarCompanion() const { return showsSidebarCompanion_; }
    // Written every time, announced only on a change.
    void setShowsSidebarCompanion(bool shows);
    CompanionCharacter character() const { return character_; }
    CompanionCharacter defaultCharacter() const { return defaultCharacter_; }
    void setCharacter(CompanionCharacter character);
    void setDefaultCharacter(CompanionCharacter character);

    // The current character's configuration.
    CompanionSize size() const { return size(character_); }
    void setSize(CompanionSize size) { setSize(size, character_); }
    bool animationsEnabled() const { return animationsEnabled(character_); }
    void setAnimationsEnabled(bool enabled) { setAnimationsEnabled(enabled, character_); }
    CompanionPlovenOutfit plovenOutfit() const;
    void setPlovenOutfit(CompanionPlovenOutfit outfit);
    bool hasInitializedModelChoice() const;

    CompanionSize size(CompanionCharacter character) const;
    bool animationsEnabled(CompanionCharacter character) const;
    std::optional<CompanionModelChoice> modelChoice(CompanionCharacter character) const;
    std::optional<UUID> voiceProfileID(CompanionCharacter character) const;
    std::string voiceLocaleIdentifier(CompanionCharacter character) const;
    bool speaksVoiceReplies(CompanionCharacter character) const;
    bool showsVoiceChatTranscript(CompanionCharacter character) const;

    void setSize(CompanionSize size, CompanionCharacter character);
    void setAnimationsEnabled(bool enabled, CompanionCharacter character);
    void setVoiceProfileID(const std::optional<UUID>& id, CompanionCharacter character);
    void setVoiceLocaleIdentifier(std::string identifier, CompanionCharacter character);
    void setSpeaksVoiceReplies(bool speaks, CompanionCharacter character);
    void setShowsVoiceChatTranscript(bool shows, CompanionCharacter character);
    // Stores the choice (none included) and marks the character's choice as made.
    void setModelChoice(const std::optional<CompanionModelChoice>& choice, CompanionCharacter character);

    // The first choice for the current character, stored only when none was ever made or stored and
    // the choice is valid; answers whether it was stored.
    bool initializeModelChoiceIfNeeded(const CompanionModelChoice& choice);
    // Puts back a choice and its flag for the current character: a given choice only when it is valid
    // and marked as made, none always.
    void restoreModelChoice(const std::optional<CompanionModelChoice>& choice, bool initialized);

    // The factory reset: defaults everywhere, every companion key removed but the profile version.
    void reset();

signals:
    void enabledChanged();
    void showsSidebarCompanionChanged();
    // Any per-character value was written, changed or not.
    void configurationsChanged();

private:
    struct Configuration {
        CompanionSize size = CompanionSize::standard;
        bool animationsEnabled = true;
        CompanionPlovenOutfit plovenOutfit = CompanionPlovenOutfit::giftWrap;
        std::optional<CompanionModelChoice> modelChoice;
        bool modelChoiceInitialized = false;
        std::optional<UUID> voiceProfileID;
        std::string voiceLocaleIdentifier = defaultLocaleIdentifier();
        bool speaksVoiceReplies = true;
        bool showsVoiceChatTranscript = false;
    };

    Configuration configuration(CompanionCharacter character) const;
    Configuration storedConfiguration(CompanionCharacter character) const;
    Configuration migratedConfiguration() const;
    std::optional<CompanionModelChoice> storedModelChoice(std::string_view key) const;
    template <typename Change>
    void update(CompanionCharacter character, Change&& change);
    void persist(CompanionCharacter character, const Configuration& configuration);

    UserDefaults defaults_;
    bool enabled_ = false;
    bool showsSidebarCompanion_ = false;
    CompanionCharacter character_ = CompanionCharacter::ploven;
    CompanionCharacter defaultCharacter_ = CompanionCharacter::ploven;
    std::map<CompanionCharacter, Configuration> configurations_;
};

}  // namespace ploven
