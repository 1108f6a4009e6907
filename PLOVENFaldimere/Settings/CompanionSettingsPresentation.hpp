#pragma once

// The rules and texts of the Companion page: the outfit greeting, the show and hide button, and the
// voice card's profile picker with its explanation and notes. Pure.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Companion/CompanionPreferences.hpp"
#include "PLOVENFaldimere/Reader/ReaderVoice.hpp"
#include "PLOVENFaldimere/Reader/ReaderVoiceProfile.hpp"
#endif

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

// One item of the voice card's "Voice Profile" picker.
struct CompanionVoiceProfileOption {
    std::string title;
    // None: follow the current Reader settings.
    std::optional<UUID> id;
    // False for the stored choice whose profile is gone: shown as the selection, never chosen again.
    bool enabled = true;
    friend bool operator==(const CompanionVoiceProfileOption&, const CompanionVoiceProfileOption&) = default;
};

struct CompanionSettingsPresentation {
    CompanionSettingsPresentation() = delete;

    static constexpr std::string_view useReaderSettingsTitle = "Use Reader settings";
    static constexpr std::string_view unavailableProfileTitle = "Saved Voice Profile unavailable";
    static constexpr std::string_view readerUnavailableNote = "Reader is unavailable in the current configuration.";

    // Whether dressing the companion in `next` waves: only a change to Tannenbaum, with animations on
    // and without reduced motion.
    static bool greetsOnOutfitChange(CompanionPlovenOutfit current, CompanionPlovenOutfit next, bool reduceMotion,
                                     bool animationsEnabled);
    // "Hide PLOVEN" while shown, else "Show PLOVEN".
    static std::string showButtonTitle(bool enabled);
    // Hiding always works; showing needs the companion feature and a session store that loaded.
    static bool showButtonEnabled(bool enabled, bool companionFeatureEnabled, bool sessionStoreLoadedSuccessfully);

    // "Use Reader settings", then each profile in the given order (" — voice unavailable" after one
    // whose voice is not installed), then the disabled unavailable item when the choice names no profile.
    static std::vector<CompanionVoiceProfileOption> voiceProfileOptions(const std::vector<ReaderVoiceProfile>& profiles,
                                                                        const ReaderVoiceCatalog& catalog,
                                                                        const std::optional<UUID>& choice);
    static std::string voiceExplanation(CompanionCharacter character);
    static std::string noProfilesNote(CompanionCharacter character);
};

}  // namespace ploven
