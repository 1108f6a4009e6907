/*
 * Turns plain values into the page's decisions and texts, without keeping state or touching a
 * service, so the settings model can call it on every read.
 */
#include "PLOVENFaldimere/Settings/CompanionSettingsPresentation.hpp"

#include <algorithm>

namespace ploven {

bool CompanionSettingsPresentation::greetsOnOutfitChange(CompanionPlovenOutfit current, CompanionPlovenOutfit next,
                                                         bool reduceMotion, bool animationsEnabled) {
    return current != next && next == CompanionPlovenOutfit::tannenbaum && !reduceMotion && animationsEnabled;
}

std::string CompanionSettingsPresentation::showButtonTitle(bool enabled) { return enabled ? "Hide PLOVEN" : "Show PLOVEN"; }

bool CompanionSettingsPresentation::showButtonEnabled(bool enabled, bool companionFeatureEnabled,
                                                      bool sessionStoreLoadedSuccessfully) {
    // The first term keeps the button usable for hiding even if the feature is off or the store
    // failed to load.
    return enabled || (companionFeatureEnabled && sessionStoreLoadedSuccessfully);
}

std::vector<CompanionVoiceProfileOption> CompanionSettingsPresentation::voiceProfileOptions(
    const std::vector<ReaderVoiceProfile>& profiles, const ReaderVoiceCatalog& catalog, const std::optional<UUID>& choice) {
    std::vector<CompanionVoiceProfileOption> options{{std::string(useReaderSettingsTitle), std::nullopt, true}};
    for (const ReaderVoiceProfile& profile : profiles) {
        std::string title = profile.name;
        // A missing voice only changes the title; the profile stays enabled and can still be
        // chosen.
        if (!catalog.byIdentifier.contains(profile.voiceIdentifier)) title += " \u2014 voice unavailable";
        options.push_back({std::move(title), profile.id, true});
    }
    const bool listed = std::any_of(profiles.begin(), profiles.end(), [&](const ReaderVoiceProfile& p) { return p.id == choice; });
    // An empty choice equals no profile's id, so it must be excluded here or following the Reader
    // settings would add a bogus row. With profiles A and B and a stored choice C, the list is
    // Reader settings, A, B and the disabled row carrying C's id, which lets selectedIndex find
    // it.
    if (choice && !listed) options.push_back({std::string(unavailableProfileTitle), choice, false});
    return options;
}

std::string CompanionSettingsPresentation::voiceExplanation(CompanionCharacter character) {
    return "Choose a saved Reader profile for " + std::string(displayName(character)) +
           "\u2019s voice, rate, pitch and volume. Use Reader settings follows your current Reader preferences. Changes "
           "apply when you next choose Read; they do not change other Sessions or a reading already in progress.";
}

std::string CompanionSettingsPresentation::noProfilesNote(CompanionCharacter character) {
    return "Create a profile in Reader settings to give " + std::string(displayName(character)) + " a separate voice.";
}

}  // namespace ploven
