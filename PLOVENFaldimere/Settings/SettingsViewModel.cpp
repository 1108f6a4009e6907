#include "PLOVENFaldimere/Settings/SettingsViewModel.hpp"

#include "PLOVENFaldimere/Foundation/ObservableProperty.hpp"
#include "PLOVENFaldimere/Shell/CompanionShortcutManager.hpp"
#include "PLOVENFaldimere/Shell/PLOVENReleaseIdentity.hpp"

namespace ploven {

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

SettingsViewModel::SettingsViewModel(std::string_view initialCategory, CompanionShortcutManager* shortcutManager,
                                     QObject* parent)
    : QObject(parent), selectedCategory_(requestedSettingsCategory(initialCategory)), shortcutManager_(shortcutManager) {}

void SettingsViewModel::setLocalModels(LocalModelsViewModel* localModels) {
    localModels_ = localModels;
    if (localModels_) localModels_->setParent(this);
}

void SettingsViewModel::setSelectedCategory(SettingsCategory category) {
    assignIfChanged(selectedCategory_, category, [this] { emit selectedCategoryChanged(); });
}

QVariantList SettingsViewModel::categories() const {
    QVariantList list;
    for (const auto& info : settingsCategories()) {
        list.append(QVariantMap{{"rawValue", qt(info.rawValue)}, {"title", qt(info.sidebarTitle)}, {"icon", qt(info.icon)}});
    }
    return list;
}

QString SettingsViewModel::selectedCategoryText() const { return qt(settingsCategoryInfo(selectedCategory_).rawValue); }

void SettingsViewModel::setSelectedCategoryText(const QString& raw) {
    if (const auto category = settingsCategoryFromRawValue(raw.toStdString())) setSelectedCategory(*category);
}

QString SettingsViewModel::pageTitle() const { return qt(settingsCategoryInfo(selectedCategory_).pageTitle); }

QString SettingsViewModel::pageSubtitle() const { return qt(settingsCategoryInfo(selectedCategory_).pageSubtitle); }

QString SettingsViewModel::versionText() const {
    const auto& bundle = PLOVENBundleInfo::main();
    return QStringLiteral("Version %1 (%2)")
        .arg(QString::fromStdString(PLOVENReleaseIdentity::productVersion(bundle)),
             QString::fromStdString(PLOVENReleaseIdentity::buildNumber(bundle)));
}

}  // namespace ploven
