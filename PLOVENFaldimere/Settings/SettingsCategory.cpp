/*
 * One table holds the categories and their texts, and the lookups here search it from the top. A
 * request passes through the "backup" alias first, then the table, then the general default, so it
 * always ends at some category.
 */
#include "PLOVENFaldimere/Settings/SettingsCategory.hpp"

namespace ploven {

const std::vector<SettingsCategoryInfo>& settingsCategories() {
    using C = SettingsCategory;
    // Built on the first call and kept for the rest of the program, so references to its entries
    // stay valid. The order matters beyond display: the first entry also serves as the fallback of
    // settingsCategoryInfo.
    static const std::vector<SettingsCategoryInfo> all{
        {C::general, "general", "General", "window", "General", "Application startup, appearance and reading comfort."},
        {C::personalisation, "personalisation", "Personalisation", "sparkles", "Personalisation", ""},
        {C::models, "models", "Models", "cpu", "Models", "Manage Local models, memory, installation, and retention."},
        {C::maintenance, "maintenance", "Maintenance", "shipping-box", "Maintenance",
         "Protect, restore, or reset PLOVEN data and managed resources."},
        {C::reader, "reader", "Reader", "aperture", "Reader",
         "Configure local text-to-speech playback on this computer."},
        {C::companion, "companion", "Companion", "person-crop-circle", "Companion", "PLOVEN, your local AI Companion."},
        {C::advanced, "advanced", "Advanced User Options", "checkered-flag", "Advanced User Options",
         "Control expert presentation and diagnostic behavior without changing existing Sessions."},
        {C::info, "info", "About PLOVEN", "third-party", "About PLOVEN", ""},
    };
    return all;
}

const SettingsCategoryInfo& settingsCategoryInfo(SettingsCategory category) {
    for (const auto& info : settingsCategories()) {
        if (info.category == category) return info;
    }
    // Reached only for a value that has no entry in the table; the caller then gets the general
    // entry.
    return settingsCategories().front();
}

std::optional<SettingsCategory> settingsCategoryFromRawValue(std::string_view raw) {
    for (const auto& info : settingsCategories()) {
        // The match is exact, including case: "models" is found, "Models" is not.
        if (info.rawValue == raw) return info.category;
    }
    return std::nullopt;
}

SettingsCategory requestedSettingsCategory(std::string_view requested) {
    // No entry has this raw value, so without this line "backup" would open the general page.
    if (requested == "backup") return SettingsCategory::maintenance;
    return settingsCategoryFromRawValue(requested).value_or(SettingsCategory::general);
}

}  // namespace ploven
