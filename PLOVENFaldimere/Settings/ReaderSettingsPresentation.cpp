/*
 * Turns voices, profiles and the state of the name dialog into the strings and rows of the Reader
 * page. Nothing is kept between calls: each function works from its arguments alone, so the caller
 * asks again whenever the catalogue, a setting or the dialog changes. The picker items come from
 * the catalogue's quality groups, and the dialog's texts depend on whether the editor carries a
 * profile to rename.
 */
#include "PLOVENFaldimere/Settings/ReaderSettingsPresentation.hpp"

#include "PLOVENCore/Foundation/Text.hpp"
#include "PLOVENFaldimere/Presentation/ModelCatalogueFormat.hpp"

namespace ploven {

// Null for a save. Otherwise the pointer leads into this editor's own variant, so it must not be
// kept after the editor is replaced or destroyed.
const UUID* ReaderVoiceProfileEditor::renamedID() const {
    const auto* rename = std::get_if<Rename>(&mode);
    return rename ? &rename->id : nullptr;
}

std::vector<ReaderVoiceOption> ReaderSettingsPresentation::voiceOptions(const ReaderVoiceCatalog& catalog) {
    std::vector<ReaderVoiceOption> options;
    // The list is spelled out here so that the picker's order does not depend on how the catalogue
    // stores its groups.
    for (const ReaderVoiceQuality quality : {ReaderVoiceQuality::premium, ReaderVoiceQuality::enhanced, ReaderVoiceQuality::standard}) {
        const auto group = catalog.groups.find(quality);
        // An absent group and an empty one are treated alike, so no header stands alone. Two
        // premium voices, no enhanced and one standard give five items: header, two voices,
        // header, one voice.
        if (group == catalog.groups.end() || group->second.empty()) continue;
        options.push_back({std::string(displayTitle(quality)), "", true});
        for (const ReaderVoice& voice : group->second) {
            options.push_back({voice.name + " \u2014 " + voice.language, voice.identifier, false});
        }
    }
    return options;
}

std::optional<ReaderVoice> ReaderSettingsPresentation::shownVoice(const ReaderVoiceCatalog& catalog,
                                                                   const std::optional<ReaderVoice>& selected) {
    // The result is still empty when nothing is selected and the catalogue recommends nothing, so
    // callers must test it.
    return selected ? selected : catalog.recommendedVoice;
}

std::vector<SettingsMemoryRow> ReaderSettingsPresentation::voiceRows(const ReaderVoice& voice) {
    return {{"Voice name", voice.name},
            {"Language", voice.language},
            {"Quality", std::string(displayTitle(voice.quality))},
            {"Voice file", voice.identifier}};
}

std::string ReaderSettingsPresentation::valueText(float value) { return ModelCatalogueFormat::twoFractionDigits(value); }

std::string ReaderSettingsPresentation::profileValuesText(const ReaderVoiceProfile& profile) {
    return "Rate " + valueText(profile.rate) + " \u00b7 Pitch " + valueText(profile.pitch) + " \u00b7 Volume " +
           valueText(profile.volume);
}

std::string ReaderSettingsPresentation::savedCountText(std::size_t count) {
    return ModelCatalogueFormat::wholeNumber(static_cast<std::int64_t>(count)) + " saved";
}

std::string ReaderSettingsPresentation::appliedNotice(std::string_view name, bool usingFallbackVoice) {
    std::string notice = "Applied " + std::string(name) + ".";
    if (usingFallbackVoice) notice += " Its saved voice is unavailable, so PLOVEN is using the current-host fallback.";
    return notice;
}

std::string ReaderSettingsPresentation::deletedNotice(std::string_view name) { return "Deleted " + std::string(name) + "."; }

std::string ReaderSettingsPresentation::savedNotice(std::string_view name) { return "Saved " + std::string(name) + "."; }

std::string ReaderSettingsPresentation::editorTitle(const std::optional<ReaderVoiceProfileEditor>& editor) {
    if (!editor) return "Voice Profile";
    return editor->renamedID() ? "Rename Voice Profile" : "Save Voice Profile";
}

std::string ReaderSettingsPresentation::editorConfirmTitle(const std::optional<ReaderVoiceProfileEditor>& editor) {
    // A closed dialog falls into the "Save" branch too, because the missing editor is tested
    // before it is dereferenced.
    return editor && editor->renamedID() ? "Rename" : "Save";
}

bool ReaderSettingsPresentation::canConfirm(std::string_view draft) { return !isBlank(draft); }

}  // namespace ploven
