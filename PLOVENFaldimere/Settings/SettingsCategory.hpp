#pragma once

// The settings window's categories in sidebar order, with their sidebar titles and page headings, and
// the category a request names: "backup" opens the maintenance page, an unknown name the general one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploven {

enum class SettingsCategory { general, personalisation, models, maintenance, reader, companion, advanced, info };

struct SettingsCategoryInfo {
    SettingsCategory category;
    std::string_view rawValue;
    std::string_view sidebarTitle;
    // An icon of the shell's set.
    std::string_view icon;
    std::string_view pageTitle;
    // Empty for none.
    std::string_view pageSubtitle;
};

const std::vector<SettingsCategoryInfo>& settingsCategories();
const SettingsCategoryInfo& settingsCategoryInfo(SettingsCategory category);
std::optional<SettingsCategory> settingsCategoryFromRawValue(std::string_view raw);
SettingsCategory requestedSettingsCategory(std::string_view requested);

}  // namespace ploven
