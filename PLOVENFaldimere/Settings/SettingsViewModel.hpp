#pragma once

// The settings window's state: the category list, the selected category (the one requested when the
// window was opened, then the user's choice), the tabs of the models and info pages, and the pages'
// models over the objects that own each value. A new model is made every time the window is opened,
// so drafts and tab choices last one opening only; the owners keep the values. While maintenance
// runs, closing the window is refused.

#include "PLOVENFaldimere/DesktopSession/CompanionShortcutManager.hpp"
#include "PLOVENFaldimere/Settings/CompanionSettingsModel.hpp"
#include "PLOVENFaldimere/Settings/InstalledModelsSettingsModel.hpp"
#include "PLOVENFaldimere/Settings/MaintenancePageModel.hpp"
#include "PLOVENFaldimere/Settings/PLOVENMaintenanceCoordinator.hpp"
#include "PLOVENFaldimere/Settings/ReaderSettingsModel.hpp"
#include "PLOVENFaldimere/Settings/SettingsCategory.hpp"
#include "PLOVENFaldimere/Settings/SettingsMemoryModel.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENLaunchPreferences.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQmlIntegration>

#include <memory>

namespace ploven {

class CompanionDesktopState;
class CompanionPreferences;
class PLOVENPersonalisationPreferences;
class ReaderService;
class UserDefaults;
class WorkspaceModel;

class SettingsViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application opens the settings at a category.")
    Q_PROPERTY(QVariantList categories READ categories CONSTANT)
    Q_PROPERTY(QString selectedCategory READ selectedCategoryText WRITE setSelectedCategoryText NOTIFY selectedCategoryChanged)
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY selectedCategoryChanged)
    Q_PROPERTY(QString pageSubtitle READ pageSubtitle NOTIFY selectedCategoryChanged)
    // "memory", "models" or "catalogue".
    Q_PROPERTY(QString selectedModelsTab READ selectedModelsTab WRITE setSelectedModelsTab NOTIFY selectedModelsTabChanged)
    // "overview" or "news".
    Q_PROPERTY(QString selectedInfoTab READ selectedInfoTab WRITE setSelectedInfoTab NOTIFY selectedInfoTabChanged)
    Q_PROPERTY(ploven::CompanionShortcutManager* shortcutManager READ shortcutManager CONSTANT)
    // The models page's tabs; none where no workspace is given. The catalogue's view model
    // (PLOVEN.Faldimere.ModelCatalogue's LocalModelsViewModel) is handed in with the catalogue's view.
    Q_PROPERTY(QObject* localModels READ localModels CONSTANT)
    Q_PROPERTY(ploven::SettingsMemoryModel* memory READ memory CONSTANT)
    Q_PROPERTY(ploven::InstalledModelsSettingsModel* installedModels READ installedModels CONSTANT)
    // The maintenance page and the progress panel under every page; none without a coordinator.
    Q_PROPERTY(ploven::MaintenancePageModel* maintenancePage READ maintenancePage CONSTANT)
    // The Reader and Companion pages; none where their services are not given.
    Q_PROPERTY(ploven::ReaderSettingsModel* reader READ reader CONSTANT)
    Q_PROPERTY(ploven::CompanionSettingsModel* companion READ companion CONSTANT)
    Q_PROPERTY(ploven::PLOVENAppearanceCoordinator* appearance READ appearance CONSTANT)
    Q_PROPERTY(ploven::PLOVENLaunchPreferences* launchPreferences READ launchPreferences CONSTANT)
    // The News & Announcements card's model (PLOVEN.Faldimere.Announcements'
    // PLOVENAnnouncementSettingsSectionModel), handed in with the card; none without announcements.
    Q_PROPERTY(QObject* announcementSection READ announcementSection CONSTANT)
    // The window refuses to close while this is true.
    Q_PROPERTY(bool maintenanceRunning READ maintenanceRunning NOTIFY maintenanceRunningChanged)
    Q_PROPERTY(QString friendlyName READ friendlyName WRITE setFriendlyName NOTIFY friendlyNameChanged)
    // 0 is automatic; the field keeps a manual maximum within 1...262144.
    Q_PROPERTY(bool automaticOutputBudgeting READ automaticOutputBudgeting WRITE setAutomaticOutputBudgeting NOTIFY manualMaximumOutputTokensChanged)
    Q_PROPERTY(qint64 manualMaximumOutputTokens READ manualMaximumOutputTokens NOTIFY manualMaximumOutputTokensChanged)
    Q_PROPERTY(QString productTitle READ productTitle CONSTANT)
    Q_PROPERTY(QString codename READ codename CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString build READ build CONSTANT)

public:
    static constexpr std::int64_t manualOutputTokensOnTurningOff = 4096;
    static constexpr std::int64_t largestManualOutputTokens = 262144;

    // What the pages edit; any may be absent where a caller (a test) shows the frame only.
    struct Services {
        CompanionShortcutManager* shortcutManager = nullptr;
        WorkspaceModel* workspace = nullptr;
        std::shared_ptr<UserDefaults> defaults;
        PLOVENMaintenanceCoordinator* maintenance = nullptr;
        PLOVENAppearanceCoordinator* appearance = nullptr;
        PLOVENLaunchPreferences* launchPreferences = nullptr;
        PLOVENPersonalisationPreferences* personalisation = nullptr;
        // The factory reset's second half; answers what could not be deleted.
        std::function<std::vector<std::string>()> resetPreferencesAfterFactoryReset;
        ReaderService* reader = nullptr;
        CompanionPreferences* companionPreferences = nullptr;
        CompanionDesktopState* companionDesktop = nullptr;
    };

    SettingsViewModel(std::string_view initialCategory, Services services, QObject* parent = nullptr);
    SettingsViewModel(std::string_view initialCategory, CompanionShortcutManager* shortcutManager,
                      QObject* parent = nullptr);
    // Each takes its page's model as a child.
    void setLocalModels(QObject* localModels);
    void setAnnouncementSection(QObject* section);
    QObject* localModels() const { return localModels_; }
    SettingsMemoryModel* memory() const { return memory_; }
    InstalledModelsSettingsModel* installedModels() const { return installedModels_; }
    MaintenancePageModel* maintenancePage() const { return maintenancePage_; }
    ReaderSettingsModel* reader() const { return reader_; }
    CompanionSettingsModel* companion() const { return companion_; }
    PLOVENAppearanceCoordinator* appearance() const { return services_.appearance; }
    PLOVENLaunchPreferences* launchPreferences() const { return services_.launchPreferences; }
    QObject* announcementSection() const { return announcementSection_; }

    SettingsCategory selectedCategory() const { return selectedCategory_; }
    void setSelectedCategory(SettingsCategory category);

    QVariantList categories() const;
    QString selectedCategoryText() const;
    void setSelectedCategoryText(const QString& raw);
    QString pageTitle() const;
    QString pageSubtitle() const;
    QString selectedModelsTab() const { return selectedModelsTab_; }
    void setSelectedModelsTab(const QString& tab);
    QString selectedInfoTab() const { return selectedInfoTab_; }
    void setSelectedInfoTab(const QString& tab);
    CompanionShortcutManager* shortcutManager() const { return services_.shortcutManager; }

    bool maintenanceRunning() const;
    QString friendlyName() const;
    void setFriendlyName(const QString& name);
    bool automaticOutputBudgeting() const { return manualMaximumOutputTokens() == 0; }
    void setAutomaticOutputBudgeting(bool automatic);
    qint64 manualMaximumOutputTokens() const;
    // The field's text as a whole number in the user's locale; text that is none leaves the value.
    Q_INVOKABLE void setManualMaximumOutputTokensText(const QString& text);
    static std::int64_t clampedManualOutputTokens(std::int64_t tokens);

    QString productTitle() const { return QStringLiteral("PLOVEN"); }
    QString codename() const { return QStringLiteral("Faldimere"); }
    QString version() const;
    QString build() const;

signals:
    void selectedCategoryChanged();
    void selectedModelsTabChanged();
    void selectedInfoTabChanged();
    void maintenanceRunningChanged();
    void friendlyNameChanged();
    void manualMaximumOutputTokensChanged();

private:
    void storeManualMaximumOutputTokens(std::int64_t tokens);

    SettingsCategory selectedCategory_ = SettingsCategory::general;
    QString selectedModelsTab_ = QStringLiteral("memory");
    QString selectedInfoTab_ = QStringLiteral("overview");
    Services services_;
    QObject* localModels_ = nullptr;
    SettingsMemoryModel* memory_ = nullptr;
    InstalledModelsSettingsModel* installedModels_ = nullptr;
    QObject* announcementSection_ = nullptr;
    MaintenancePageModel* maintenancePage_ = nullptr;
    ReaderSettingsModel* reader_ = nullptr;
    CompanionSettingsModel* companion_ = nullptr;
};

}  // namespace ploven
