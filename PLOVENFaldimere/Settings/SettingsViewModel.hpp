#pragma once

// The settings window's state: the category list, the selected category (the one requested when the
// window was opened, then the user's choice) and the maintenance tab, which starts at "backup". A new
// model is made every time the window is opened, so the window always opens where it was asked to.

#include "PLOVENFaldimere/ModelCatalogue/LocalModelsViewModel.hpp"
#include "PLOVENFaldimere/Settings/SettingsCategory.hpp"
#include "PLOVENFaldimere/Shell/CompanionShortcutManager.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQmlIntegration>

namespace ploven {

class SettingsViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application opens the settings at a category.")
    Q_PROPERTY(QVariantList categories READ categories CONSTANT)
    Q_PROPERTY(QString selectedCategory READ selectedCategoryText WRITE setSelectedCategoryText NOTIFY selectedCategoryChanged)
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY selectedCategoryChanged)
    Q_PROPERTY(QString pageSubtitle READ pageSubtitle NOTIFY selectedCategoryChanged)
    Q_PROPERTY(QString selectedMaintenanceTab READ selectedMaintenanceTab CONSTANT)
    Q_PROPERTY(ploven::CompanionShortcutManager* shortcutManager READ shortcutManager CONSTANT)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    // The models page's "Model Catalogue" tab; none where no workspace is given.
    Q_PROPERTY(ploven::LocalModelsViewModel* localModels READ localModels CONSTANT)

public:
    SettingsViewModel(std::string_view initialCategory, CompanionShortcutManager* shortcutManager,
                      QObject* parent = nullptr);
    // Takes `localModels` as a child.
    void setLocalModels(LocalModelsViewModel* localModels);
    LocalModelsViewModel* localModels() const { return localModels_; }

    SettingsCategory selectedCategory() const { return selectedCategory_; }
    void setSelectedCategory(SettingsCategory category);

    QVariantList categories() const;
    QString selectedCategoryText() const;
    void setSelectedCategoryText(const QString& raw);
    QString pageTitle() const;
    QString pageSubtitle() const;
    QString selectedMaintenanceTab() const { return QStringLiteral("backup"); }
    CompanionShortcutManager* shortcutManager() const { return shortcutManager_; }
    // "Version 0.1.0 (1)".
    QString versionText() const;

signals:
    void selectedCategoryChanged();

private:
    SettingsCategory selectedCategory_ = SettingsCategory::general;
    QPointer<CompanionShortcutManager> shortcutManager_;
    LocalModelsViewModel* localModels_ = nullptr;
};

}  // namespace ploven
