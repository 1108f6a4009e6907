#pragma once

// The application object: it owns every long-lived model and coordinator, decides at launch whether
// the user has given the first-run consent, runs the start-up (restoration of the primary window's
// selection and frame, the launch destination), and answers reopening, window closes and quitting with
// the orderly termination of the workspace model. Every entry point that shows or creates something
// passes the one consent guard first: before consent only the agreement window appears, and it is
// raised, never stacked. Main thread only.

#ifndef Q_MOC_RUN
#include "PLOVENCore/Foundation/UUID.hpp"
#include "PLOVENFaldimere/Announcements/PLOVENAnnouncementsViewModel.hpp"
#include "PLOVENFaldimere/Companion/CompanionDesktopState.hpp"
#include "PLOVENFaldimere/Foundation/AsyncTask.hpp"
#include "PLOVENFaldimere/DesktopSession/DesktopReduceMotion.hpp"
#include "PLOVENFaldimere/Shell/InspectorWindowSizingCoordinator.hpp"
#include "PLOVENFaldimere/Shell/PLOVENMainMenu.hpp"
#include "PLOVENFaldimere/CompanionCharacters/CompanionCharacter.hpp"
#include "PLOVENFaldimere/Shell/PLOVENLaunchPlan.hpp"
#include "PLOVENFaldimere/Shell/WorkspaceWindowCommandRouter.hpp"
#include "PLOVENFaldimere/Shell/WorkspaceWindowRestorationStore.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantViewModel.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceModel.hpp"
#endif

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <filesystem>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QQmlEngine;

namespace ploven {

class CompanionDesktopController;
class CompanionHotKeyRegistering;
class CompanionShortcutManager;
class CompanionShortcutStore;
class PLOVENAppearanceCoordinator;
struct PLOVENConsentDocument;
class PLOVENMainMenuModel;
class PLOVENMaintenanceCoordinator;
class PLOVENSetupAssistantCoordinator;
class PLOVENFirstRunAgreementModel;
class PLOVENFirstRunConsentCoordinator;
class PLOVENLaunchPreferences;
class QuickLayoutWindow;
class RedactedDiagnosticsExportModel;
class ReaderService;
class ReaderSpeechDriving;
class ReaderVoiceAvailabilityCenter;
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
        // Ends the process's event loop once termination is committed; none: QCoreApplication::exit.
        std::function<void()> terminateApplication;
        // The identifier of the window with the keyboard focus; none: the focused window's
        // `plovenWindowIdentifier` property.
        std::function<std::optional<std::string>()> keyWindowIdentifier;
        // The global shortcuts' hot-key layer; none: X11 key grabs.
        std::function<std::unique_ptr<CompanionHotKeyRegistering>()> makeHotKeyRegistrar;
        // Opens a web address in the default browser; none: the desktop's URL handler.
        std::function<void(const QUrl&)> openURL;
        // The read-aloud service's speech driver; none: the system's synthesizer.
        std::shared_ptr<ReaderSpeechDriving> readerSpeechDriver;
        // The announcement feed's transfer (none: HTTPS to the feed's host), the keys it is signed with
        // (none: the built-in ones), and the media's transfer and the start-up delay.
        std::shared_ptr<AnnouncementFeedFetching> announcementTransport;
        std::optional<std::vector<AnnouncementTrustedKey>> announcementTrustedKeys;
        PLOVENAnnouncementCoordinatorOptions announcementOptions;
        // Where the desktop's reduce-motion setting is read; none: the desktop's settings portal.
        std::unique_ptr<DesktopSettingsSource> desktopSettings;
    };

    // Answers to a quit request: refused, at once, or once the orderly preparation has decided.
    enum class TerminateReply { cancel, now, later };
    static constexpr std::string_view maintenanceQuitRefusedMessage = WorkspaceModel::maintenanceTerminationRefusedMessage;

    // "PLOVENPrimaryWorkspace", under which the primary window's frame is kept.
    static constexpr std::string_view primaryWorkspaceFrameName = "PLOVENPrimaryWorkspace";
    static constexpr std::string_view frameKeyPrefix = "ploven.faldimere.windowFrame.";
    // The dynamic property of a window that holds its identifier for the command router.
    static constexpr const char* windowIdentifierProperty = "plovenWindowIdentifier";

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
    // A termination signal (the desktop session ending, Ctrl+C in a terminal): every running request is
    // stopped as Stop stops it, its partial output kept, and once they have ended, or after
    // `terminationSignalStopPatience`, the application quits as Quit does.
    void requestQuitForTerminationSignal();
    static constexpr std::chrono::milliseconds terminationSignalStopPatience{10000};
    // The companion's toggles (the View menu item and the global shortcuts): each shows or hides the
    // desktop companion, opening its settings when it cannot be presented yet.
    void toggleCompanionFromViewMenu();
    void toggleConfiguredCompanion();
    void toggleCompanion(CompanionCharacter character);
    // The sidebar's companion button and a companion launch: true when the companion was shown.
    bool showDefaultCompanion(bool isStartupPresentation);
    // The companion's session-window control: hides a visible primary window (kept for the next
    // show), else shows it on the session and ends the companion's presence.
    void toggleSessionWindowFromCompanion(const std::optional<UUID>& sessionID);

    // ---- The main menu: commands act on the key window's session only ----
    PLOVENMenuItemState validateMenuItem(PLOVENMenuAction action);
    // Every command passes the consent guard first.
    void performMenuAction(PLOVENMenuAction action);
    std::optional<std::string> keyWindowIdentifier() const;
    void createIndependentSessionWindow();
    void detachSelectedSession();
    void attachFilesToSelectedSession();
    void togglePinnedSelectedSession();
    void toggleArchivedSelectedSession();
    // Asks the key window's session view to export its session.
    void exportSelectedSession();
    // Shows the primary window with its folder chooser for the redacted diagnostic bundle.
    void exportRedactedDiagnostics();

    // ---- Auxiliary windows: each made once and raised on the next request ----
    void showDetachedSession(const UUID& sessionID);
    // "general", "info", "companion", ...; "backup" opens maintenance, anything unknown general.
    void openSettings(std::string_view initialCategory);
    void openSetupAssistant();
    // Shown over a visible primary window without a sheet, when not quitting; true when shown.
    bool presentStayConnectedInvitation();
    // The announcements window: the history (from the Help menu, which activates the application) or
    // the given pending items (which do not take the focus from another application).
    void presentAnnouncements(PLOVENAnnouncementsViewModel::Mode mode = PLOVENAnnouncementsViewModel::Mode::history());
    void presentLegalPDF(const PLOVENConsentDocument& document);
    void showThirdPartyNotices();
    void showAboutInstalledModels();
    // A later launch or the desktop asked for the application: shows the primary window.
    bool applicationShouldHandleReopen();
    TerminateReply applicationShouldTerminate();
    // Termination is committed: the session workers are killed, downloads recorded as interrupted.
    void applicationWillTerminate();

    // ---- State ----
    bool hasConsent() const;
    WorkspaceModel& model() const { return *model_; }
    UserDefaults& defaults() const { return *defaults_; }
    // The one read-aloud service, handed to every window.
    ReaderService& reader() const { return *reader_; }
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
    WorkspaceWindowCommandRouter& commandRouter() { return commandRouter_; }
    PLOVENMainMenuModel& mainMenu() const { return *mainMenu_; }
    // The desktop companion's panel controller, made on first use.
    CompanionDesktopController& companionDesktopController();
    CompanionDesktopState& companionState() const { return *companionState_; }
    QQuickWindow* workspaceWindowHiddenByCompanion() const { return workspaceWindowHiddenByCompanion_; }
    CompanionShortcutManager& shortcutManager() const { return *shortcutManager_; }
    QQuickWindow* detachedWindow(const UUID& sessionID) const;
    QQuickWindow* settingsWindow() const { return settingsWindow_; }
    QQuickWindow* setupAssistantWindow() const { return setupAssistantWindow_; }
    PLOVENSetupAssistantCoordinator& setupAssistantCoordinator() const { return *setupAssistantCoordinator_; }
    PLOVENMaintenanceCoordinator& maintenance() const { return *maintenance_; }
    // After the workspace model's factory reset: every other owner's settings back to a fresh
    // installation (appearance, launch destination, companion, name, shortcuts, setup, consent,
    // announcements, settings-window values, read-aloud, downloads and caching, disabled models).
    // Answers what could not be deleted, in that order.
    std::vector<std::string> resetPreferencesAfterFactoryReset();
    DesktopReduceMotion& reduceMotion() const { return *reduceMotion_; }
    CompanionPreferences& companionPreferences() const { return *companionPreferences_; }
    PLOVENPersonalisationPreferences& personalisation() const { return *personalisation_; }
    // The state of the setup window's current opening; none before the first.
    PLOVENSetupAssistantViewModel* setupAssistant() const { return setupAssistant_; }
    QQuickWindow* announcementsWindow() const { return announcementsWindow_; }
    // Created on first use and kept for the life of the application.
    PLOVENAnnouncementCoordinator& announcementCoordinator();
    // Whether something more important than an announcement is on screen or under way.
    bool higherPriorityFlowActive() const;
    QQuickWindow* legalDocumentWindow(const std::string& key) const;
    QQuickWindow* aboutInstalledModelsWindow() const { return aboutInstalledModelsWindow_; }
    RedactedDiagnosticsExportModel& diagnosticsExport() const { return *diagnosticsExport_; }
    bool isStayConnectedInvitationActive() const { return stayConnectedInvitationActive_; }

signals:
    // The agreement was accepted and the standard start-up began.
    void consentAccepted();
    // The start-up continuation ended.
    void startupFinished();
    // A quit request that was answered later has been decided.
    void terminationDecided(bool terminate);

private slots:
    // The agreement's "accept": records the acceptance and, when it now satisfies the consent test,
    // closes the agreement and starts the application.
    void acceptFirstRunAgreement();
    void openSetupAssistantFromWindow() { openSetupAssistant(); }
    void setupAssistantOpenPLOVEN(bool offerInvitation);
    // The window's close button or "Close Setup": hides the window, after the confirmation while
    // setup is incomplete.
    void setupAssistantCloseRequested();
    // The confirmation's answer: "Close Setup" with the check box's state, or "Keep Setting Up".
    void setupAssistantCloseConfirmed(bool closeSetup, bool suppressesAutomaticPresentation);
    void stayConnectedInvitationFinished(bool visit);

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
    // The composer of a window's selected session, following that selection; a child of `parent`.
    QObject* makeComposer(WorkspaceWindowState& state, QObject* parent);
    // Gives the window's session view its inspector panel and the reader.
    void attachSessionViewServices(WorkspaceViewModel& viewModel, WorkspaceWindowState& state);
    void placePrimaryWorkspaceWindow(QQuickWindow& window);
    // Frames are kept under their autosave names ("PLOVENPrimaryWorkspace", "PLOVENSession-<UUID>").
    std::optional<QRect> storedWindowFrame(std::string_view name) const;
    void rememberWindowFrame(QQuickWindow& window, std::string name);
    void primaryWorkspaceCloseRequested(QQuickWindow* window);
    void releaseIdleWorkersIfNoWorkspaceIsVisible();
    // Waits for a pending idle release, then restores the runtime it ended.
    void restoreRuntimeAfterIdleRelease(bool onlyWhenNeeded);
    QCoro::Task<void> prepareQuit();
    void finishTermination();
    // Common start of the companion toggles: false when they must stop (quitting, or no consent).
    bool companionPrologue();
    void startCompanionDesktop();
    void minimizeSessionWindowForCompanion();
    // Waits for a pending idle release, then restores the runtime it ended while the companion shows.
    void restoreCompanionRuntimeAfterPresentation();
    // The companion's panel exists and is on screen.
    bool isCompanionPanelVisible() const;
    std::optional<PLOVENSession> keyWindowSession() const;
    void startGlobalShortcuts();
    void detachedWindowClosed(const UUID& sessionID);
    // A workspace window left the screen: what it was reading stops.
    void stopReadingForClosedWindow();
    void presentPendingAnnouncements();
    // Takes the content model; it becomes the window's child.
    void presentLegalWindow(const std::string& key, const QUrl& file, const char* contentProperty, QObject* content);
    void showAndActivate(QQuickWindow& window);
    QQuickWindow* createMenuWindow(const char* area, const char* type, QVariantMap properties);
    // A window of a module given the appearance and one content model, which it then owns (the model
    // is deleted when the window cannot be made).
    QQuickWindow* createWindowOwning(const QUrl& file, const char* appearanceProperty, const char* contentProperty,
                                     QObject* content);
    // Deletes a closed window later, keeping its view model and window state until it is gone.
    void retireWindow(QQuickWindow* window, std::unique_ptr<WorkspaceViewModel> viewModel = nullptr,
                      std::shared_ptr<WorkspaceWindowState> state = nullptr);

    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<PLOVENPersonalisationPreferences> personalisation_;
    std::unique_ptr<WorkspaceModel> model_;
    std::unique_ptr<ReaderVoiceAvailabilityCenter> voiceAvailability_;
    std::unique_ptr<ReaderService> reader_;
    std::unique_ptr<PLOVENLaunchPreferences> launchPreferences_;
    std::unique_ptr<PLOVENAppearanceCoordinator> appearanceCoordinator_;
    std::unique_ptr<PLOVENFirstRunConsentCoordinator> firstRunConsentCoordinator_;
    std::unique_ptr<PLOVENSetupAssistantCoordinator> setupAssistantCoordinator_;
    std::unique_ptr<PLOVENMaintenanceCoordinator> maintenance_;
    // The desktop companion's preferences and state, one each for the application.
    std::unique_ptr<CompanionPreferences> companionPreferences_;
    std::unique_ptr<CompanionDesktopState> companionState_;
    std::unique_ptr<DesktopReduceMotion> reduceMotion_;
    // Decided once at the standard start-up; the assistant opens after the windows are restored.
    bool setupAssistantPresentationPending_ = false;
    std::filesystem::path legalFolder_;
    WorkspaceWindowRestorationStore restorationStore_;
    WorkspaceWindowCommandRouter commandRouter_;
    InspectorWindowSizingCoordinator inspectorWindowSizing_;
    std::unique_ptr<QQmlEngine> engine_;
    std::function<void()> terminateApplication_;

    std::shared_ptr<WorkspaceWindowState> primaryWindowState_;
    std::unique_ptr<WorkspaceViewModel> primaryViewModel_;
    // The Help menu's diagnostic export, hosted by the primary window.
    std::unique_ptr<RedactedDiagnosticsExportModel> diagnosticsExport_;
    std::unique_ptr<WorkspaceSidebarViewModel> primarySidebarViewModel_;
    // A child of the primary view model.
    QPointer<QObject> primaryComposer_;
    QPointer<QQuickWindow> workspaceWindow_;
    // The primary window while the companion's session-window control keeps it ordered out.
    QPointer<QQuickWindow> workspaceWindowHiddenByCompanion_;
    std::unique_ptr<CompanionDesktopController> companionDesktopController_;
    std::unique_ptr<QuickLayoutWindow> workspaceLayoutWindow_;
    QPointer<QQuickWindow> firstRunAgreementWindow_;
    QPointer<PLOVENFirstRunAgreementModel> firstRunAgreementModel_;
    std::function<std::optional<std::string>()> keyWindowIdentifier_;
    std::function<void(const QUrl&)> openURL_;
    std::shared_ptr<AnnouncementFeedFetching> announcementTransport_;
    std::optional<std::vector<AnnouncementTrustedKey>> announcementTrustedKeys_;
    PLOVENAnnouncementCoordinatorOptions announcementOptions_;
    std::unique_ptr<CompanionShortcutStore> shortcutStore_;
    std::unique_ptr<CompanionShortcutManager> shortcutManager_;
    std::unique_ptr<PLOVENMainMenuModel> mainMenu_;

    struct DetachedWindow {
        QPointer<QQuickWindow> window;
        std::shared_ptr<WorkspaceWindowState> state;
        std::unique_ptr<WorkspaceViewModel> viewModel;
        std::unique_ptr<QuickLayoutWindow> layout;
    };
    std::map<UUID, DetachedWindow> detachedWindows_;
    // A closed window waits for its deferred deletion with what its QML still reads, which goes only
    // after it; whatever is left goes when the application object does, before the models they read.
    struct RetiredWindow {
        QPointer<QQuickWindow> window;
        std::unique_ptr<WorkspaceViewModel> viewModel;
        std::shared_ptr<WorkspaceWindowState> state;
    };
    std::vector<RetiredWindow> retiredWindows_;
    QPointer<QQuickWindow> settingsWindow_;
    QPointer<QQuickWindow> setupAssistantWindow_;
    QPointer<PLOVENSetupAssistantViewModel> setupAssistant_;
    QPointer<QQuickWindow> announcementsWindow_;
    std::unique_ptr<PLOVENAnnouncementCoordinator> announcementCoordinator_;
    std::map<std::string, QPointer<QQuickWindow>> legalDocumentWindows_;
    QPointer<QQuickWindow> aboutInstalledModelsWindow_;
    bool stayConnectedInvitationActive_ = false;

    std::optional<UUID> startupPresentationID_;
    bool isApplyingStartupSelection_ = false;
    bool isTerminating_ = false;
    // From a termination signal until the quit it asks for.
    bool isStoppingForTerminationSignal_ = false;
    AsyncTask startupTask_;
    AsyncTask idleWindowCleanupTask_;
    AsyncTask quitPreparationTask_;
    AsyncTask terminationSignalStopTask_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ploven
