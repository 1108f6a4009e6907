#pragma once

// The application object: it owns every long-lived model and coordinator, decides at launch whether
// the user has given the first-run consent, runs the start-up (restoration of the primary window's
// selection and frame, the launch destination), and answers reopening, window closes and quitting with
// the orderly termination of the workspace model. Every entry point that shows or creates something
// passes the one consent guard first: before consent only the agreement window appears, and it is
// raised, never stacked. Main thread only.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/Shell/InspectorWindowSizingCoordinator.hpp"
#include "PLOVENFaldimere/Shell/PLOVENLaunchPlan.hpp"
#include "PLOVENFaldimere/Shell/WorkspaceWindowCommandRouter.hpp"
#include "PLOVENFaldimere/Shell/WorkspaceWindowRestorationStore.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#endif

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;

namespace ploven {

class PLOVENAppearanceCoordinator;
class PLOVENFirstRunAgreementModel;
class PLOVENFirstRunConsentCoordinator;
class PLOVENLaunchPreferences;
class QuickLayoutWindow;
class UserDefaults;
class WorkspaceSidebarViewModel;
class WorkspaceViewModel;
class WorkspaceWindowState;

class PLOVENApplicationDelegate final : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        WorkspaceModel::Dependencies model;
        // None: the standard user defaults.
        std::shared_ptr<UserDefaults> defaults;
        // None: the consent coordinator's default record file.
        std::optional<std::filesystem::path> consentRecordFile;
        // None: the packaged legal documents.
        std::optional<std::filesystem::path> legalFolder;
        // Ends the process's event loop once termination is committed; none: QCoreApplication::quit.
        std::function<void()> terminateApplication;
    };

    // Answers to a quit request: refused, at once, or once the orderly preparation has decided.
    enum class TerminateReply { cancel, now, later };

    // "PLOVENPrimaryWorkspace", under which the primary window's frame is kept.
    static constexpr std::string_view primaryWorkspaceFrameName = "PLOVENPrimaryWorkspace";
    static constexpr std::string_view frameKeyPrefix = "ploven.faldimere.windowFrame.";

    // Creates the collaborators; shows nothing and starts no task of its own.
    explicit PLOVENApplicationDelegate(Dependencies dependencies = {}, QObject* parent = nullptr);
    ~PLOVENApplicationDelegate() override;

    // Installs the hooks, then runs the consent gate: the standard start-up, or the agreement only.
    void applicationDidFinishLaunching();

    // ---- Entry points the user reaches (shortcuts, the single-instance activation) ----
    // "New Session": creates a session, selects it in the primary window and shows that window.
    Q_INVOKABLE void createSession();
    // Shows the primary window, restoring the runtime an idle release ended.
    Q_INVOKABLE void showPLOVENWorkspace();
    // Hides a visible primary window, otherwise shows it.
    Q_INVOKABLE void toggleSessionWindowFromViewMenu();
    // The Quit command: the orderly preparation, then termination when it allows.
    Q_INVOKABLE void requestQuit();
    // A later launch or the desktop asked for the application: shows the primary window.
    bool applicationShouldHandleReopen();
    TerminateReply applicationShouldTerminate();
    // Termination is committed: the session workers are killed, downloads recorded as interrupted.
    void applicationWillTerminate();

    // ---- State ----
    bool hasConsent() const;
    WorkspaceModel& model() const { return *model_; }
    UserDefaults& defaults() const { return *defaults_; }
    WorkspaceWindowState& primaryWindowState();
    WorkspaceWindowRestorationStore& restorationStore() { return restorationStore_; }
    QQuickWindow* workspaceWindow() const { return workspaceWindow_; }
    // The primary window's sidebar, made with the window; none before.
    WorkspaceSidebarViewModel* primarySidebarViewModel() const { return primarySidebarViewModel_.get(); }
    QQuickWindow* firstRunAgreementWindow() const { return firstRunAgreementWindow_; }
    PLOVENFirstRunConsentCoordinator& firstRunConsentCoordinator() const { return *firstRunConsentCoordinator_; }
    PLOVENAppearanceCoordinator& appearanceCoordinator() const { return *appearanceCoordinator_; }
    QQmlEngine& engine() const { return *engine_; }
    const std::optional<UUID>& startupPresentationID() const { return startupPresentationID_; }
    bool isTerminating() const { return isTerminating_; }
    bool isQuitBeingPrepared() const { return !quitPreparationTask_.isFinished(); }

signals:
    // The agreement was accepted and the standard start-up began.
    void consentAccepted();
    // The start-up continuation ended.
    void startupFinished();
    // A quit request that was answered later has been decided.
    void terminationDecided(bool terminate);
    // "Finish Setup…": the setup assistant's window belongs to its own area.
    void setupAssistantRequested();

private slots:
    // The agreement's "accept": records the acceptance and, when it now satisfies the consent test,
    // closes the agreement and starts the application.
    void acceptFirstRunAgreement();

private:
    // True when consent was given; otherwise raises the agreement window and answers false.
    bool requireConsent();
    void presentFirstRunAgreement();
    void beginStandardStartup();
    QCoro::Task<void> startupContinuation(PLOVENLaunchPlan plan, UUID startupID, WorkspaceWindowRestorationSnapshot snapshot);
    QCoro::Task<void> restoreWorkspaceWindowsWhenSessionsAreAvailable(PLOVENLaunchPlan plan, UUID startupID,
                                                                       WorkspaceWindowRestorationSnapshot snapshot);
    void invalidateStartupPresentation();
    void applyStartupSelection(const std::optional<UUID>& selection);
    void primarySelectionDidChange(const std::optional<UUID>& selection);

    void showPrimaryWorkspace(bool isStartupPresentation);
    QQuickWindow* createPrimaryWorkspaceWindow();
    void placePrimaryWorkspaceWindow(QQuickWindow& window);
    void savePrimaryWorkspaceFrame(const QQuickWindow& window);
    void primaryWorkspaceCloseRequested(QQuickWindow* window);
    void releaseIdleWorkersIfNoWorkspaceIsVisible();
    // Waits for a pending idle release, then restores the runtime it ended.
    void restoreRuntimeAfterIdleRelease(bool onlyWhenNeeded);
    QCoro::Task<void> prepareQuit();
    void finishTermination();

    std::shared_ptr<UserDefaults> defaults_;
    std::unique_ptr<WorkspaceModel> model_;
    std::unique_ptr<PLOVENLaunchPreferences> launchPreferences_;
    std::unique_ptr<PLOVENAppearanceCoordinator> appearanceCoordinator_;
    std::unique_ptr<PLOVENFirstRunConsentCoordinator> firstRunConsentCoordinator_;
    std::filesystem::path legalFolder_;
    WorkspaceWindowRestorationStore restorationStore_;
    WorkspaceWindowCommandRouter commandRouter_;
    InspectorWindowSizingCoordinator inspectorWindowSizing_;
    std::unique_ptr<QQmlEngine> engine_;
    std::function<void()> terminateApplication_;

    std::shared_ptr<WorkspaceWindowState> primaryWindowState_;
    std::unique_ptr<WorkspaceViewModel> primaryViewModel_;
    std::unique_ptr<WorkspaceSidebarViewModel> primarySidebarViewModel_;
    QPointer<QQuickWindow> workspaceWindow_;
    std::unique_ptr<QuickLayoutWindow> workspaceLayoutWindow_;
    QPointer<QQuickWindow> firstRunAgreementWindow_;
    QPointer<PLOVENFirstRunAgreementModel> firstRunAgreementModel_;

    std::optional<UUID> startupPresentationID_;
    bool isApplyingStartupSelection_ = false;
    bool isTerminating_ = false;
    AsyncTask startupTask_;
    AsyncTask idleWindowCleanupTask_;
    AsyncTask quitPreparationTask_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ploven
