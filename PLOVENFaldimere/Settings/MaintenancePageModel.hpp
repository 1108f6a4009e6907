#pragma once

// The maintenance page of the settings window and the progress panel the window shows under every
// page: the tab, the two scopes and the backup switches, the confirmation being asked, and the
// actions behind the buttons. An action asks the coordinator to begin its operation, runs one
// driver of the workspace model in a main-thread task, then leaves a notice (and a file to show)
// and finishes the operation. The places come from the page's file dialogs; a cancelled dialog
// calls nothing. One model per opening of the window; the coordinator outlives it.

// moc reads only the class; the C++20 headers below are beyond its parser.
#ifndef Q_MOC_RUN
#include "PLOVENFaldimere/Settings/MaintenancePagePresentation.hpp"
#endif
#include "PLOVENFaldimere/Settings/PLOVENMaintenanceCoordinator.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QtQmlIntegration>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ploven {

class CompanionDesktopState;
class UserDefaults;
class WorkspaceModel;

class MaintenancePageModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window makes the maintenance page's model.")
    // "backup", "restore" or "reset".
    Q_PROPERTY(QString selectedTab READ selectedTab WRITE setSelectedTab NOTIFY pageChanged)
    // Each {notebooks, history, archive}.
    Q_PROPERTY(QVariantMap dataBackupSelection READ dataBackupSelection NOTIFY pageChanged)
    Q_PROPERTY(QVariantMap clearDataSelection READ clearDataSelection NOTIFY pageChanged)
    Q_PROPERTY(bool exportBeforeClear READ exportBeforeClear WRITE setExportBeforeClear NOTIFY pageChanged)
    Q_PROPERTY(bool backUpSystemSettingsBeforeReset READ backUpSystemSettingsBeforeReset WRITE
                   setBackUpSystemSettingsBeforeReset NOTIFY pageChanged)
    Q_PROPERTY(bool backUpModelsBeforeReset READ backUpModelsBeforeReset WRITE setBackUpModelsBeforeReset NOTIFY pageChanged)
    // "Reset to Factory Settings…" asks for a folder first.
    Q_PROPERTY(bool resetNeedsFolder READ resetNeedsFolder NOTIFY pageChanged)
    Q_PROPERTY(QString clearDataScopeSummary READ clearDataScopeSummary NOTIFY pageChanged)
    // False while an operation runs or a Local response is active.
    Q_PROPERTY(bool isPageEnabled READ isPageEnabled NOTIFY pageChanged)
    Q_PROPERTY(bool showsActiveRequestWarning READ showsActiveRequestWarning NOTIFY pageChanged)
    // The notice under the cards: only while no progress record stands.
    Q_PROPERTY(bool showsPageNotice READ showsPageNotice NOTIFY pageChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY pageChanged)
    Q_PROPERTY(bool noticeIsFailure READ noticeIsFailure NOTIFY pageChanged)
    // "", "clearData" or "factoryReset".
    Q_PROPERTY(QString confirmationKind READ confirmationKind NOTIFY pageChanged)
    Q_PROPERTY(QString confirmationTitle READ confirmationTitle NOTIFY pageChanged)
    Q_PROPERTY(QString confirmationButton READ confirmationButton NOTIFY pageChanged)
    Q_PROPERTY(QString confirmationMessage READ confirmationMessage NOTIFY pageChanged)
    // ---- The progress panel ----
    // While a progress record stands and the user has not dismissed it since its operation began.
    Q_PROPERTY(bool showsProgressPanel READ showsProgressPanel NOTIFY progressChanged)
    // A finished operation's panel can be put away; a running one stays.
    Q_PROPERTY(bool canDismissProgress READ canDismissProgress NOTIFY progressChanged)
    Q_PROPERTY(QString operationTitle READ operationTitle NOTIFY progressChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY progressChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY progressChanged)
    // Negative without a determinate bar.
    Q_PROPERTY(double progressFraction READ progressFraction NOTIFY progressChanged)
    Q_PROPERTY(bool showsIndeterminateProgress READ showsIndeterminateProgress NOTIFY progressChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY progressChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY clockChanged)
    Q_PROPERTY(QString remainingText READ remainingText NOTIFY clockChanged)
    Q_PROPERTY(bool showsReveal READ showsReveal NOTIFY progressChanged)

public:
    MaintenancePageModel(PLOVENMaintenanceCoordinator& coordinator, WorkspaceModel* workspace, QObject* parent = nullptr);
    // Tests fix the clock.
    std::function<Date()> now = [] { return Date::now(); };
    // The store the factory reset empties.
    std::shared_ptr<UserDefaults> defaults;
    // The factory reset's second half, run once the workspace model's part succeeded; answers what
    // could not be deleted.
    std::function<std::vector<std::string>()> resetPreferencesAfterFactoryReset;
    // Hidden before a factory reset begins.
    CompanionDesktopState* companionDesktop = nullptr;
    // Captures the settings for a System Settings backup and applies a restored one.
    std::optional<SystemSettingsTransfer> systemSettings;

    QString selectedTab() const { return QString::fromUtf8(rawValue(selectedTab_).data()); }
    void setSelectedTab(const QString& tab);
    QVariantMap dataBackupSelection() const { return selectionMap(dataBackupSelection_); }
    QVariantMap clearDataSelection() const { return selectionMap(clearDataSelection_); }
    // `which` is "backup" or "clear"; `scope` "notebooks", "history" or "archive".
    Q_INVOKABLE void setScope(const QString& which, const QString& scope, bool on);
    bool exportBeforeClear() const { return exportBeforeClear_; }
    void setExportBeforeClear(bool on);
    bool backUpSystemSettingsBeforeReset() const { return backUpSystemSettingsBeforeReset_; }
    void setBackUpSystemSettingsBeforeReset(bool on);
    bool backUpModelsBeforeReset() const { return backUpModelsBeforeReset_; }
    void setBackUpModelsBeforeReset(bool on);
    bool resetNeedsFolder() const { return backUpSystemSettingsBeforeReset_ || backUpModelsBeforeReset_; }
    QString clearDataScopeSummary() const;
    bool isPageEnabled() const;
    bool showsActiveRequestWarning() const;
    bool showsPageNotice() const;
    QString notice() const;
    bool noticeIsFailure() const;
    QString confirmationKind() const;
    QString confirmationTitle() const;
    QString confirmationButton() const;
    QString confirmationMessage() const;

    bool showsProgressPanel() const;
    bool canDismissProgress() const { return showsProgressPanel() && !coordinator_.isRunning(); }
    Q_INVOKABLE void dismissProgress();
    QString operationTitle() const;
    QString phase() const;
    QString detail() const;
    double progressFraction() const;
    bool showsIndeterminateProgress() const;
    QString countText() const;
    QString elapsedText() const;
    QString remainingText() const;
    bool showsReveal() const;
    Q_INVOKABLE void revealResult() const;

    // Where the page's folder and archive dialogs open: the folder last chosen in them, else home.
    Q_INVOKABLE QUrl dialogFolder() const;

    // ---- Actions (the places from the page's dialogs) ----
    Q_INVOKABLE void createDataBackup(const QUrl& folder);
    Q_INVOKABLE void restoreDataBackup(const QUrl& archive);
    // A folder only when the pre-clear backup is on (`exportBeforeClear`).
    Q_INVOKABLE void prepareClearLocalData(const QUrl& folder = {});
    Q_INVOKABLE void executeClearLocalData();
    Q_INVOKABLE void backUpInstalledModels(const QUrl& folder);
    Q_INVOKABLE void restoreModelBackup(const QUrl& archive);
    Q_INVOKABLE void backUpSystemSettings(const QUrl& folder);
    Q_INVOKABLE void restoreSystemSettings(const QUrl& archive);
    // A folder only when a pre-reset backup is on (`resetNeedsFolder`).
    Q_INVOKABLE void prepareFactoryReset(const QUrl& folder = {});
    Q_INVOKABLE void executeFactoryReset();
    Q_INVOKABLE void dismissConfirmation();

signals:
    void pageChanged();
    void progressChanged();
    void clockChanged();

private:
    struct Outcome {
        std::string notice;
        std::optional<std::filesystem::path> reveal;
    };
    using Driver = std::function<QCoro::Task<Outcome>(MaintenanceProgressHandler)>;
    // Begins the operation (nothing when the coordinator refuses), runs the driver in a task, then
    // sets the notice and the result to show and finishes.
    bool run(PLOVENMaintenanceOperation operation, std::string phase, Driver driver);
    static QVariantMap selectionMap(const PLOVENBackupSelection& selection);
    MaintenancePagePresentation::ScopeCounts scopeCounts() const;

    PLOVENMaintenanceCoordinator& coordinator_;
    QPointer<WorkspaceModel> workspace_;
    QTimer clock_;
    MaintenanceTab selectedTab_ = MaintenanceTab::backup;
    PLOVENBackupSelection dataBackupSelection_;
    PLOVENBackupSelection clearDataSelection_;
    bool exportBeforeClear_ = true;
    bool backUpSystemSettingsBeforeReset_ = true;
    bool backUpModelsBeforeReset_ = true;
    std::optional<MaintenanceConfirmationKind> confirmationKind_;
    bool progressDismissed_ = false;
    std::optional<std::filesystem::path> pendingClearBackupURL_;
    std::optional<std::filesystem::path> pendingResetBackupDirectory_;
};

}  // namespace ploven
