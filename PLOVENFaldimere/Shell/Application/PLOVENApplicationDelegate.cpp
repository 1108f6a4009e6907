/*
 * Runs the application's life on top of the objects it owns: consent, start-up, the workspace
 * window, the companion panel and quitting. Launch goes through the consent check to
 * beginStandardStartup, whose coroutine waits for the stored sessions before it restores windows.
 * Window state and view models are kept across closings, while the window itself is made anew.
 * startupPresentationID_ tells whether the start-up may still decide what is shown, and a user
 * action that resets it takes over. Quitting is asynchronous: the model prepares first, then
 * applicationWillTerminate runs before the process is told to exit.
 */
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"

#include "PLOVENCore/RequestAssembly/PLOVENOutputBudgetPreferenceKeys.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopController.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopPanel.hpp"
#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopViewModel.hpp"
#include "PLOVENFaldimere/Composer/ComposerViewModel.hpp"
#include "PLOVENFaldimere/Consent/PLOVENConsentPolicy.hpp"
#include "PLOVENFaldimere/Consent/PLOVENFirstRunAgreementModel.hpp"
#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentCoordinator.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutManager.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutStore.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionX11HotKeyRegistrar.hpp"
#include "PLOVENFaldimere/DesktopSession/DesktopReduceMotion.hpp"
#include "PLOVENFaldimere/Foundation/ApplicationLogging.hpp"
#include "PLOVENFaldimere/Foundation/PLOVENReleaseIdentity.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Foundation/UserDefaults.hpp"
#include "PLOVENFaldimere/Settings/PLOVENMaintenanceCoordinator.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantCoordinator.hpp"
#include "PLOVENFaldimere/Shell/Application/QuickLayoutWindow.hpp"
#include "PLOVENFaldimere/Shell/Application/WindowCreation.hpp"
#include "PLOVENFaldimere/Shell/FullScreenTransitions.hpp"
#include "PLOVENFaldimere/Shell/PLOVENMainMenuModel.hpp"
#include "PLOVENFaldimere/Shell/QmlEnvironment.hpp"
#include "PLOVENFaldimere/Shell/RedactedDiagnosticsExportModel.hpp"
#include "PLOVENFaldimere/Shell/WindowLayouts.hpp"
#include "PLOVENFaldimere/SessionView/WorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Sidebar/WorkspaceSidebarViewModel.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Reader/ReaderVoiceAvailabilityCenter.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENLaunchPreferences.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <sstream>
#include <vector>

namespace ploven {

namespace {

// Reading and writing a frame both build the key here, so storedWindowFrame finds what
// rememberWindowFrame wrote under the same name.
std::string frameKey(std::string_view name) { return std::string(PLOVENApplicationDelegate::frameKeyPrefix) + std::string(name); }

}  // namespace

// The initialisers depend on one another, and C++ runs them in the order the members are declared,
// not in the order written here. defaults_ has to come before the members that read its file,
// personalisation_ before model_ because model_ moves dependencies.model away, and
// voiceAvailability_ before reader_ because reader_ moves the speech driver whose presence is
// tested. Keep the declarations in that order when a member is added.
PLOVENApplicationDelegate::PLOVENApplicationDelegate(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      defaults_(dependencies.defaults ? std::move(dependencies.defaults) : std::make_shared<UserDefaults>(UserDefaults::standard())),
      personalisation_(dependencies.model.personalisationPreferences
                           ? dependencies.model.personalisationPreferences
                           : std::make_shared<PLOVENPersonalisationPreferences>(UserDefaults(defaults_->file()))),
      model_([&] {
          // The settings edit the name that the workspace sends.
          dependencies.model.personalisationPreferences = personalisation_;
          return std::make_unique<WorkspaceModel>(std::move(dependencies.model));
      }()),
      // A scripted driver has no voice folders to watch.
      voiceAvailability_(dependencies.readerSpeechDriver ? std::make_unique<ReaderVoiceAvailabilityCenter>()
                                                         : ReaderVoiceAvailabilityCenter::watchingInstalledVoices()),
      reader_(std::make_unique<ReaderService>(std::move(dependencies.readerSpeechDriver), defaults_,
                                              QLocale().name().toStdString(), *voiceAvailability_)),
      launchPreferences_(std::make_unique<PLOVENLaunchPreferences>(*defaults_)),
      appearanceCoordinator_(std::make_unique<PLOVENAppearanceCoordinator>(defaults_)),
      firstRunConsentCoordinator_(std::make_unique<PLOVENFirstRunConsentCoordinator>(dependencies.consentRecordFile)),
      setupAssistantCoordinator_(std::make_unique<PLOVENSetupAssistantCoordinator>(defaults_)),
      maintenance_(std::make_unique<PLOVENMaintenanceCoordinator>()),
      companionPreferences_(std::make_unique<CompanionPreferences>(UserDefaults(defaults_->file()))),
      companionState_(std::make_unique<CompanionDesktopState>(UserDefaults(defaults_->file()), *companionPreferences_)),
      reduceMotion_(std::make_unique<DesktopReduceMotion>(std::move(dependencies.desktopSettings))),
      legalFolder_(dependencies.legalFolder.value_or(PLOVENConsentPolicy::packagedLegalFolder())),
      restorationStore_(*defaults_),
      inspectorWindowSizing_([](const LayoutWindow&) -> std::optional<QRectF> {
          // The screen is looked up at each call, so a changed primary screen or work area is
          // picked up. Without a screen the sizing gets no rectangle.
          const QScreen* screen = QGuiApplication::primaryScreen();
          if (!screen) return std::nullopt;
          return QRectF(screen->availableGeometry());
      }),
      engine_(std::make_unique<QQmlEngine>()),
      // exit, not quit: quit first asks every window to close, and one that refuses (the unfinished
      // setup assistant's, even hidden) would cancel it.
      terminateApplication_(dependencies.terminateApplication ? std::move(dependencies.terminateApplication)
                                                              : [] { QCoreApplication::exit(0); }),
      keyWindowIdentifier_(dependencies.keyWindowIdentifier ? std::move(dependencies.keyWindowIdentifier)
                                                            : []() -> std::optional<std::string> {
                                                                  // The identifier is the property put on a window
                                                                  // when it is created here. A focused window without
                                                                  // the property gives the same answer as no focused
                                                                  // window, so callers comparing against a known
                                                                  // identifier simply find no match.
                                                                  const QWindow* window = QGuiApplication::focusWindow();
                                                                  if (!window) return std::nullopt;
                                                                  const QVariant id = window->property(windowIdentifierProperty);
                                                                  if (!id.isValid()) return std::nullopt;
                                                                  return id.toString().toStdString();
                                                              }),
      openURL_(dependencies.openURL ? std::move(dependencies.openURL) : [](const QUrl& url) { QDesktopServices::openUrl(url); }),
      announcementTransport_(std::move(dependencies.announcementTransport)),
      announcementTrustedKeys_(std::move(dependencies.announcementTrustedKeys)),
      announcementOptions_(std::move(dependencies.announcementOptions)),
      shortcutStore_(std::make_unique<CompanionShortcutStore>(*defaults_)),
      shortcutManager_(std::make_unique<CompanionShortcutManager>(
          *shortcutStore_, dependencies.makeHotKeyRegistrar ? dependencies.makeHotKeyRegistrar()
                                                            : std::make_unique<CompanionX11HotKeyRegistrar>())) {
    // The engine is configured before the first window is created on it, since the windows' QML is
    // loaded through this one engine.
    configureQmlEngine(*engine_);
    diagnosticsExport_ = std::make_unique<RedactedDiagnosticsExportModel>();
    // The windows' views read the desktop's reduce-motion setting with their theme.
    const auto followReduceMotion = [this] { appearanceCoordinator_->setReduceMotion(reduceMotion_->reduceMotion()); };
    // The signal reports changes only, so the current setting has to be carried over once by hand.
    followReduceMotion();
    connect(reduceMotion_.get(), &DesktopReduceMotion::reduceMotionChanged, appearanceCoordinator_.get(), followReduceMotion);
    // Every write of an assistant turn reaches the reader, which follows the reply it reads as it streams.
    connect(model_.get(), &WorkspaceModel::assistantTurnUpdated, reader_.get(),
            [reader = reader_.get()](const UUID&, const UUID& turnID, const std::string& text, bool isStreaming) {
                // The turn's identifier serves as the reader's key for the message, so the updates
                // of one streaming reply reach the reader as the same message with growing text.
                reader->observeMessageUpdate(turnID.uuidString(), text, isStreaming);
            });
    // Any other reading stops the companion's voice conversation, or keeps a dictation's words; the
    // companion's awaited reply starts being read as soon as its answer has text.
    reader_->setWillStartPlayback([voice = &companionState_->voice()](const std::string& sourceID) {
        // The companion's voice is captured directly, so the reader must not start a playback once
        // companionState_ is gone.
        voice->prepareForReaderPlayback(sourceID);
    });
    connect(model_.get(), &WorkspaceModel::assistantTurnUpdated, &companionState_->voice(),
            [this](const UUID& sessionID, const UUID&, const std::string&, bool) {
                // The session is looked up again at each update, because the reply is judged on
                // the whole session and not on the text that the signal carries. The companion's
                // switch and the reader feature are also read at that moment, so turning either
                // off takes effect in the middle of a reply.
                companionState_->voice().observeReply(model_->session(sessionID), companionPreferences_->enabled(),
                                                      model_->featureEnabled(FeatureID::sessionReader, {}));
            });
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The cast fails when the process runs with a plain QCoreApplication, which has no
        // activation state to follow. The reader then works without the recovery on activation.
        connect(application, &QGuiApplication::applicationStateChanged, reader_.get(),
                [reader = reader_.get()](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive) reader->recoverAfterApplicationActivation();
                });
    }
    // The menu handlers hold a weak handle on the delegate's shared flag. Once the flag has been
    // released they answer with a fixed state or do nothing, instead of calling into a delegate
    // that is gone.
    std::weak_ptr<bool> alive = alive_;
    mainMenu_ = std::make_unique<PLOVENMainMenuModel>(PLOVENMainMenuModel::Handler{
        [this, alive](PLOVENMenuAction action) {
            return alive.expired() ? PLOVENMenuItemState{false, {}, {}} : validateMenuItem(action);
        },
        [this, alive](PLOVENMenuAction action) {
            if (!alive.expired()) performMenuAction(action);
        }});
}

// Tasks and shortcuts are stopped first so that they start nothing new, then the windows go, while
// the view models and services they show still exist as members. Members are destroyed only after
// this body has run, so leaving the windows to a later point would have them outlive what they are
// bound to.
PLOVENApplicationDelegate::~PLOVENApplicationDelegate() {
    *alive_ = false;
    startupTask_.cancel();
    idleWindowCleanupTask_.cancel();
    quitPreparationTask_.cancel();
    terminationSignalStopTask_.cancel();
    shortcutManager_->shutdown();
    std::vector<QPointer<QQuickWindow>> windows{workspaceWindow_,     firstRunAgreementWindow_, settingsWindow_,
                                                setupAssistantWindow_, announcementsWindow_,     aboutInstalledModelsWindow_};
    for (const auto& [id, detached] : detachedWindows_) windows.push_back(detached.window);
    for (const auto& [key, window] : legalDocumentWindows_) windows.push_back(window);
    for (const RetiredWindow& retired : retiredWindows_) windows.push_back(retired.window);
    // A window that goes reports its closing; nothing here is to hear it any more.
    for (const auto& window : windows) {
        // All windows are disconnected before the first is deleted, because deleting one may hide
        // or delete another, whose visibility handler would then run in a half-dismantled
        // delegate.
        if (window) window->disconnect(this);
    }
    // The list holds QPointers, so a window that was deleted along with an earlier one reads as
    // null here, and deleting null does nothing.
    for (const auto& window : windows) delete window.data();
    retiredWindows_.clear();
}

bool PLOVENApplicationDelegate::hasConsent() const { return firstRunConsentCoordinator_->hasConsent(); }

// Not a plain query: when consent is missing it also brings up the agreement. Callers return at
// once on false, and the action that was asked for is not repeated after acceptance.
bool PLOVENApplicationDelegate::requireConsent() {
    if (hasConsent()) return true;
    presentFirstRunAgreement();
    return false;
}

// Created at first use and kept from then on, so the selection outlives a closed window and can be
// set before any window exists. Each change of selection comes back through
// primarySelectionDidChange.
WorkspaceWindowState& PLOVENApplicationDelegate::primaryWindowState() {
    if (!primaryWindowState_) {
        std::weak_ptr<bool> alive = alive_;
        primaryWindowState_ = std::make_shared<WorkspaceWindowState>(
            std::nullopt, false, [this, alive](const std::optional<UUID>& selection) {
                if (!alive.expired()) primarySelectionDidChange(selection);
            });
    }
    return *primaryWindowState_;
}

// ---- Launch ------------------------------------------------------------------------------------

void PLOVENApplicationDelegate::applicationDidFinishLaunching() {
    // This runs before the consent check, so the stored preferences are adjusted on every launch,
    // including one that stops at the agreement.
    if (reasoningOutputResolvesDisabled(*model_)) disableReasoningOutputPreferences(*defaults_);
    // The shortcuts run from the start; each of their actions passes the consent guard.
    startGlobalShortcuts();
    if (hasConsent()) {
        beginStandardStartup();
    } else {
        // The launch pauses here; acceptFirstRunAgreement resumes it by calling
        // beginStandardStartup itself.
        presentFirstRunAgreement();
    }
}

void PLOVENApplicationDelegate::presentFirstRunAgreement() {
    // A second request raises the window that is open instead of stacking another one.
    if (firstRunAgreementWindow_) {
        firstRunAgreementWindow_->show();
        firstRunAgreementWindow_->raise();
        firstRunAgreementWindow_->requestActivate();
        return;
    }
    auto* agreement = new PLOVENFirstRunAgreementModel(firstRunConsentCoordinator_.get(), legalFolder_, this);
    QQuickWindow* window = createWindowOwning(moduleFile("Consent", "PLOVENFirstRunAgreementWindow"), "appearance",
                                              "agreement", agreement);
    if (!window) return;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize size = window->size();
        window->setPosition(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
    }
    // These signals are declared in the window's QML and have no C++ member to point at, so they
    // are connected by name. A renamed signal or slot is noticed at run time, not by the compiler.
    connect(window, SIGNAL(accept()), this, SLOT(acceptFirstRunAgreement()));
    connect(window, SIGNAL(quit()), this, SLOT(requestQuit()));
    firstRunAgreementWindow_ = window;
    firstRunAgreementModel_ = agreement;
    window->show();
    window->raise();
    window->requestActivate();
}

void PLOVENApplicationDelegate::acceptFirstRunAgreement() {
    // Only what the user confirmed is recorded: every document ticked after its integrity check
    // passed, and the age; a call that arrives otherwise records nothing.
    if (!firstRunAgreementModel_ || !firstRunAgreementModel_->allRequirementsConfirmed()) return;
    firstRunConsentCoordinator_->recordAcceptance(PLOVENReleaseIdentity::productVersion(PLOVENBundleInfo::main()),
                                                  PLOVENReleaseIdentity::buildNumber(PLOVENBundleInfo::main()));
    // Consent is asked for again after the recording instead of being assumed. If the acceptance
    // did not take effect, the agreement stays open and the start-up does not begin.
    if (!hasConsent()) return;
    if (QQuickWindow* window = firstRunAgreementWindow_) {
        // The pointer is cleared before the window is hidden, so a request for the agreement from
        // here on would not raise a window on its way out. The slot runs from a signal of this
        // very window, which is why it is handed to retireWindow and not deleted on the spot.
        firstRunAgreementWindow_ = nullptr;
        window->hide();
        retireWindow(window);
    }
    emit consentAccepted();
    beginStandardStartup();
}

// Sets up what can be shown without the sessions, then leaves the rest to a coroutine. It must run
// after consent, and both callers see to that.
void PLOVENApplicationDelegate::beginStandardStartup() {
    const bool setupDue = PLOVENLaunchPlan::isSetupDue(setupAssistantCoordinator_->state().isCompleted,
                                                       setupAssistantCoordinator_->state().suppressesAutomaticPresentation);
    setupAssistantPresentationPending_ = setupDue;
    const PLOVENLaunchPlan plan = PLOVENLaunchPlan::make(setupDue, launchPreferences_->destination());
    // A fresh identifier marks this start-up as the one in charge. The coroutine compares its own
    // copy with startupPresentationID_ after each wait, and an empty or different value tells it
    // that something else has taken over.
    const UUID startupID = UUID::random();
    startupPresentationID_ = startupID;
    const WorkspaceWindowRestorationSnapshot snapshot = restorationStore_.load();
    // The pending flag goes up before the stored selection is applied, because that session has
    // not yet been checked against the loaded ones. The selection is provisional until the
    // restoration has reconciled it.
    primaryWindowState().setStartupRestorationPending(true);
    applyStartupSelection(snapshot.primarySelectedSessionID);
    // Passing true keeps the start-up identifier valid. With false, showing the window would count
    // as a user action and cancel the restoration that is about to start.
    if (plan.destination == PLOVENLaunchDestination::sessionWindow) showPrimaryWorkspace(true);
    std::weak_ptr<bool> alive = alive_;
    // The handler is in place before the check is scheduled, so that a check with a quick result
    // already has somewhere to deliver its items.
    announcementCoordinator().setPresentPending([this, alive](std::vector<AnnouncementItem> items) {
        if (!alive.expired()) presentAnnouncements(PLOVENAnnouncementsViewModel::Mode::pendingItems(std::move(items)));
    });
    announcementCoordinator().scheduleStartupCheck();
    startupTask_ = AsyncTask::start([this, plan, startupID, snapshot]() -> QCoro::Task<void> {
        co_await startupContinuation(plan, startupID, snapshot);
    });
}

// The parameters are taken by value so that they live in the coroutine's frame. References to the
// locals of beginStandardStartup would dangle after the first suspension, since that function
// returns meanwhile.
QCoro::Task<void> PLOVENApplicationDelegate::startupContinuation(PLOVENLaunchPlan plan, UUID startupID,
                                                                 WorkspaceWindowRestorationSnapshot snapshot) {
    co_await restoreWorkspaceWindowsWhenSessionsAreAvailable(plan, startupID, snapshot);
    // A cancelled or quitting application ends here. A start-up that was merely overtaken by the
    // user goes on, because the companion, the setup assistant and the announcements are still
    // due.
    if (isTerminating_ || isCurrentTaskCancelled()) co_return;
    startCompanionDesktop();
    // A companion that cannot be presented leaves the start-up to the session window.
    if (plan.destination == PLOVENLaunchDestination::companion && startupPresentationID_ == startupID &&
        !showDefaultCompanion(true)) {
        showPrimaryWorkspace(true);
    }
    // An empty startupPresentationID_ equals no identifier, so this is skipped when the user has
    // already taken over. Otherwise it also lowers the pending flag that the restoration leaves up
    // when the session store failed to load.
    if (startupPresentationID_ == startupID) invalidateStartupPresentation();
    if (setupAssistantPresentationPending_) {
        // The flag is lowered before the assistant opens, and pending announcements are offered
        // only after that, so they can take the open assistant into account.
        setupAssistantPresentationPending_ = false;
        openSetupAssistant();
    }
    announcementCoordinator().presentPendingIfAllowed();
    emit startupFinished();
}

// Waits for the sessions by looking every 25 milliseconds, then brings the stored window state in
// line with the sessions that exist. Every exit before the save leaves the stored snapshot
// untouched.
QCoro::Task<void> PLOVENApplicationDelegate::restoreWorkspaceWindowsWhenSessionsAreAvailable(
    PLOVENLaunchPlan plan, UUID startupID, WorkspaceWindowRestorationSnapshot snapshot) {
    // Asked again after each wait and before the first visible change, since the user, a
    // cancellation or a quit can step in during any suspension.
    const auto stillOurs = [this, startupID] {
        return !isCurrentTaskCancelled() && startupPresentationID_ == startupID && !isTerminating_;
    };
    while (true) {
        if (!stillOurs()) co_return;
        if (model_->isSessionStoreLoaded()) break;
        co_await sleepFor(std::chrono::milliseconds(25));
    }
    // After a failed load the list of sessions says nothing about which stored ones are real.
    // Reconciling against it could drop valid entries and save the loss, so the snapshot is left
    // as it is.
    if (!model_->didLoadSessionStoreSuccessfully()) co_return;
    if (!stillOurs()) co_return;

    std::set<UUID> valid;
    for (const auto& session : model_->sessions()) valid.insert(session.id);
    const std::optional<UUID> fallback = startupFallbackSessionID(*model_);
    WorkspaceWindowRestorationSnapshot reconciled = snapshot.reconciling(valid, fallback);
    // If the stored selection is gone and reconciling offers none, the fallback is applied and the
    // state is read back. What is saved is therefore the selection actually held, which may be
    // none at all.
    if (reconciled.primarySelectedSessionID) {
        applyStartupSelection(reconciled.primarySelectedSessionID);
    } else {
        applyStartupSelection(fallback);
        reconciled.primarySelectedSessionID = primaryWindowState().selectedSessionID();
    }
    restorationStore_.save(reconciled);
    // From here on a change of selection is an ordinary one that is saved, and no longer one that
    // overrides a restoration.
    primaryWindowState().setStartupRestorationPending(false);
    for (const UUID& sessionID : reconciled.detachedSessionIDs) showDetachedSession(sessionID);
    if (plan.destination == PLOVENLaunchDestination::sessionWindow) showPrimaryWorkspace(true);
}

void PLOVENApplicationDelegate::applyStartupSelection(const std::optional<UUID>& selection) {
    // The flag stops primarySelectionDidChange from treating the program's own selection as the
    // user's, which would end the start-up and write to the store. It covers just the callbacks
    // made during the setter call.
    isApplyingStartupSelection_ = true;
    primaryWindowState().setSelectedSessionID(selection);
    isApplyingStartupSelection_ = false;
}

// Hands control from the start-up to the user. Calling it again, or long after the launch, changes
// nothing, so entry points call it without asking first.
void PLOVENApplicationDelegate::invalidateStartupPresentation() {
    startupPresentationID_.reset();
    if (primaryWindowState().isStartupRestorationPending()) primaryWindowState().setStartupRestorationPending(false);
}

void PLOVENApplicationDelegate::primarySelectionDidChange(const std::optional<UUID>& selection) {
    if (isApplyingStartupSelection_) return;
    // A choice of the user's during the start-up wins over the restored one.
    if (primaryWindowState().isStartupRestorationPending()) invalidateStartupPresentation();
    // The snapshot is loaded, changed in one field and saved, so the detached sessions stored
    // beside the selection survive.
    WorkspaceWindowRestorationSnapshot snapshot = restorationStore_.load();
    snapshot.primarySelectedSessionID = selection;
    restorationStore_.save(snapshot);
}

// ---- The primary workspace window ----------------------------------------------------------------

void PLOVENApplicationDelegate::showPrimaryWorkspace(bool isStartupPresentation) {
    if (!isStartupPresentation) invalidateStartupPresentation();
    // Once the window is shown again it is no longer one the companion put away. If the mark
    // stayed, the next real close would be mistaken for such a hiding and the window would not be
    // retired.
    workspaceWindowHiddenByCompanion_ = nullptr;
    if (!workspaceWindow_) {
        QQuickWindow* window = createPrimaryWorkspaceWindow();
        if (!window) return;
        // The shared pointer itself is passed, not the accessor's reference. It is set by now
        // because createPrimaryWorkspaceWindow has gone through primaryWindowState. A failed
        // creation returns earlier and registers nothing.
        commandRouter_.registerState(primaryWindowState_, WorkspaceWindowCommandRouter::primaryWorkspaceIdentifier());
        workspaceWindow_ = window;
    }
    // Only the minimised bit is removed, so a window that was maximised before it was minimised
    // comes back maximised.
    if (workspaceWindow_->windowStates() & Qt::WindowMinimized) {
        workspaceWindow_->setWindowStates(workspaceWindow_->windowStates() & ~Qt::WindowMinimized);
    }
    workspaceWindow_->show();
    workspaceWindow_->raise();
    workspaceWindow_->requestActivate();
}

// Builds a window around view models that are made once and then reused. A reopened window
// therefore shows the same state, and the connections below are not made a second time.
QQuickWindow* PLOVENApplicationDelegate::createPrimaryWorkspaceWindow() {
    WorkspaceWindowState& state = primaryWindowState();
    if (!primaryViewModel_) {
        primaryViewModel_ = std::make_unique<WorkspaceViewModel>(*model_, state);
        attachSessionViewServices(*primaryViewModel_, state);
        // The window widens for the inspector and gives the width back when it closes.
        connect(primaryViewModel_->sessionView(), &SessionWorkspaceViewModel::inspectorVisibilityWillChange, this,
                [this](bool visible) {
                    // The view model outlives the window, so the inspector can change while there
                    // is no window to widen.
                    if (workspaceWindow_ && workspaceLayoutWindow_) {
                        inspectorWindowSizing_.setInspectorVisible(visible, *workspaceLayoutWindow_);
                    }
                });
    }
    if (!primarySidebarViewModel_) {
        primarySidebarViewModel_ = std::make_unique<WorkspaceSidebarViewModel>(*model_, state);
        connect(primarySidebarViewModel_.get(), &WorkspaceSidebarViewModel::openDefaultCompanionRequested, this,
                [this] { showDefaultCompanion(false); });
        connect(primarySidebarViewModel_.get(), &WorkspaceSidebarViewModel::openInfoSettingsRequested, this,
                [this] { openSettings("general"); });
        // The brand header shows the character as the companion preferences say.
        const auto showCompanion = [sidebar = primarySidebarViewModel_.get(), preferences = companionPreferences_.get()] {
            sidebar->setShowsSidebarCompanion(preferences->showsSidebarCompanion());
            sidebar->setCompanionOutfit(QString::fromUtf8(rawValue(preferences->plovenOutfit()).data()));
        };
        connect(companionPreferences_.get(), &CompanionPreferences::showsSidebarCompanionChanged, this, showCompanion);
        connect(companionPreferences_.get(), &CompanionPreferences::configurationsChanged, this, showCompanion);
        // Run once by hand, as the two signals announce later changes only.
        showCompanion();
    }
    if (!primaryComposer_) primaryComposer_ = makeComposer(state, primaryViewModel_.get());
    QQuickWindow* window = createMenuWindow("Shell", "WorkspaceWindow",
                                            {{"viewModel", QVariant::fromValue(primaryViewModel_.get())},
                                             {"sidebarViewModel", QVariant::fromValue(primarySidebarViewModel_.get())},
                                             {"windowState", QVariant::fromValue(&state)},
                                             {"composerViewModel", QVariant::fromValue(primaryComposer_.data())},
                                             {"diagnosticsExport", QVariant::fromValue(diagnosticsExport_.get())}});
    if (!window) return nullptr;
    window->setProperty(windowIdentifierProperty,
                        QString::fromStdString(WorkspaceWindowCommandRouter::primaryWorkspaceIdentifier()));
    window->setTitle(QString::fromUtf8(PLOVENReleaseIdentity::displayTitle.data()));
    window->resize(1240, 780);
    // The frame is placed before rememberWindowFrame connects its handlers, so the initial
    // placement is not written back as if the user had chosen it. The default size set just above
    // remains when no frame is stored.
    placePrimaryWorkspaceWindow(*window);

    QObject::connect(window, SIGNAL(openSetupAssistant()), this, SLOT(openSetupAssistantFromWindow()));
    QObject::connect(window, SIGNAL(stayConnectedInvitationFinished(bool)), this, SLOT(stayConnectedInvitationFinished(bool)));
    // Every way the window leaves the screen (its close button, a close, hiding) forgets it.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (visible) return;
        // This also happens when the companion merely hides the window. Reading stops then too,
        // while primaryWorkspaceCloseRequested recognises the case and keeps the window.
        stopReadingForClosedWindow();
        primaryWorkspaceCloseRequested(window);
    });
    rememberWindowFrame(*window, std::string(primaryWorkspaceFrameName));
    return window;
}

// Makes a composer that follows the selection of the given window state. An unset output cap is
// passed on as 0. The closure shares ownership of the defaults, so they stay valid as long as the
// composer can make requests.
QObject* PLOVENApplicationDelegate::makeComposer(WorkspaceWindowState& state, QObject* parent) {
    // The manual output cap is read at each request, so a change in the settings applies to the next one.
    auto* composer = new ComposerViewModel(
        *model_, state,
        [defaults = defaults_] { return defaults->integer(PLOVENOutputBudgetPreferenceKeys::manualMaximumTokens).value_or(0); },
        parent);
    // The first session is set by hand because the signal fires on changes only. The connection
    // has the state as sender and the composer as context, so it ends with whichever of the two
    // goes first.
    composer->setSessionID(state.selectedSessionID());
    connect(&state, &WorkspaceWindowState::selectedSessionIDChanged, composer,
            [composer, &state] { composer->setSessionID(state.selectedSessionID()); });
    return composer;
}

// Restores the stored frame or centres the window, then lets the layout rules fit it to the
// screen. It also creates workspaceLayoutWindow_, which the inspector sizing and the close
// handling rely on later.
void PLOVENApplicationDelegate::placePrimaryWorkspaceWindow(QQuickWindow& window) {
    const auto stored = storedWindowFrame(primaryWorkspaceFrameName);
    if (stored) window.setGeometry(*stored);
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    workspaceLayoutWindow_ = std::make_unique<QuickLayoutWindow>(window);
    followFullScreenTransitions(
        window, inspectorWindowSizing_,
        [this, current = &window]() -> LayoutWindow* {
            // Returns null until showPrimaryWorkspace has adopted the window, and again once it is
            // closed. A transition reported by an old window thus cannot reach the layout of its
            // successor.
            return workspaceWindow_ == current ? workspaceLayoutWindow_.get() : nullptr;
        },
        *this);
    // With no screen there is no area to fit into, so a fixed minimum size is all that is applied.
    if (!screen) {
        window.setMinimumSize({900, 600});
        return;
    }
    if (!stored) {
        const QRect available = screen->availableGeometry();
        // The window goes around the middle of the work area. With an area of 1920 by 1040 at the
        // origin, QRect's centre is (959, 519), and a window of 1240 by 780 is placed at (339,
        // 129).
        window.setPosition(available.center() - QPoint(window.width() / 2, window.height() / 2));
    }
    PrimaryWorkspaceWindowLayout::apply(*workspaceLayoutWindow_, QRectF(screen->availableGeometry()));
}

// The frame is stored as four numbers separated by spaces: "100 80 1240 780" gives x 100, y 80,
// width 1240 and height 780. Text with fewer numbers, such as "100 80 1240", or with a size of
// zero or less counts as no stored frame. Negative positions are accepted, as a screen to the left
// of the primary one has them.
std::optional<QRect> PLOVENApplicationDelegate::storedWindowFrame(std::string_view name) const {
    const auto text = defaults_->string(frameKey(name));
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    int x = 0, y = 0, width = 0, height = 0;
    if (!(in >> x >> y >> width >> height) || width <= 0 || height <= 0) return std::nullopt;
    return QRect(x, y, width, height);
}

// Writes the whole frame at every change of position or size, so the latest one is stored without
// any step at closing time.
void PLOVENApplicationDelegate::rememberWindowFrame(QQuickWindow& window, std::string name) {
    const auto remember = [this, window = &window, name] {
        // Frames of a hidden, minimised or full-screen window are skipped, so the stored one
        // remains the last ordinary frame. Changes during termination are skipped as well.
        if (isTerminating_ || !window->isVisible() || (window->windowStates() & (Qt::WindowMinimized | Qt::WindowFullScreen))) {
            return;
        }
        const QRect frame = window->geometry();
        defaults_->setString(frameKey(name), std::to_string(frame.x()) + " " + std::to_string(frame.y()) + " " +
                                                 std::to_string(frame.width()) + " " + std::to_string(frame.height()));
    };
    connect(&window, &QWindow::xChanged, this, remember);
    connect(&window, &QWindow::yChanged, this, remember);
    connect(&window, &QWindow::widthChanged, this, remember);
    connect(&window, &QWindow::heightChanged, this, remember);
}

void PLOVENApplicationDelegate::primaryWorkspaceCloseRequested(QQuickWindow* window) {
    // The window the companion ordered out stays the primary window for the next show.
    if (!isTerminating_ && window == workspaceWindow_ && window != workspaceWindowHiddenByCompanion_) {
        // The pointer is cleared first, so that anything asking for the current window during the
        // clean-up finds none. The layout window must still exist for removeWindow, which takes it
        // by reference, and is released only afterwards.
        workspaceWindow_ = nullptr;
        commandRouter_.unregister(WorkspaceWindowCommandRouter::primaryWorkspaceIdentifier());
        inspectorWindowSizing_.removeWindow(*workspaceLayoutWindow_);
        workspaceLayoutWindow_.reset();
        // Closed windows are not kept: the next show creates a new one on the same window state.
        retireWindow(window);
    }
    // Reached for a closed and for a merely hidden window alike, since either may have been the
    // last use of the workers.
    releaseIdleWorkersIfNoWorkspaceIsVisible();
}

// Frees the idle session workers once nothing on screen uses them. The checks run inside the task,
// against the state at that moment, and a single window in use is enough to leave the workers
// alone.
void PLOVENApplicationDelegate::releaseIdleWorkersIfNoWorkspaceIsVisible() {
    // One clean-up at a time: a request that arrives while one is running is dropped, not queued.
    if (!idleWindowCleanupTask_.isFinished()) return;
    std::weak_ptr<bool> alive = alive_;
    idleWindowCleanupTask_ = AsyncTask::start([this, alive]() -> QCoro::Task<void> {
        if (alive.expired()) co_return;
        // A minimised workspace still counts as in use, because it can come back without passing
        // through an entry point that restores the runtime.
        if (workspaceWindow_ && (workspaceWindow_->isVisible() || (workspaceWindow_->windowStates() & Qt::WindowMinimized))) {
            co_return;
        }
        for (const auto& [sessionID, detached] : detachedWindows_) {
            if (isShownOnScreen(detached.window)) co_return;
        }
        // An enabled companion holds on to the workers even while its panel is not visible.
        if (isCompanionPanelVisible() || companionPreferences_->enabled()) co_return;
        co_await model_->releaseIdleSessionWorkers();
        // The delegate may have gone during the wait, so its members are not touched before this
        // check.
        if (alive.expired()) co_return;
        // The companion was shown while the workers went: it gets its runtime back at once.
        if (companionPreferences_->enabled() && model_->runtimeNeedsRestorationAfterIdleCleanup()) {
            co_await model_->restoreRuntimeAfterWorkspaceReopen();
        }
    });
}

// Waits for a running clean-up to end before it restores, since a restoration in the middle could
// be undone by the rest of the release. With onlyWhenNeeded the model is asked first whether
// anything was released; without it the restoration is requested in any case.
void PLOVENApplicationDelegate::restoreRuntimeAfterIdleRelease(bool onlyWhenNeeded) {
    std::weak_ptr<bool> alive = alive_;
    AsyncTask::start([this, alive, onlyWhenNeeded]() -> QCoro::Task<void> {
        while (!alive.expired() && !idleWindowCleanupTask_.isFinished()) co_await sleepFor(std::chrono::milliseconds(25));
        if (alive.expired()) co_return;
        if (onlyWhenNeeded && !model_->runtimeNeedsRestorationAfterIdleCleanup()) co_return;
        co_await model_->restoreRuntimeAfterWorkspaceReopen();
    });
}

// ---- Entry points --------------------------------------------------------------------------------

void PLOVENApplicationDelegate::createSession() {
    // Even a request that consent then refuses ends the start-up's say over what is shown.
    invalidateStartupPresentation();
    if (isTerminating_ || !requireConsent()) return;
    // With the companion's panel key, "New Session" starts a new companion conversation.
    if (keyWindowIdentifier() == std::string(CompanionDesktopController::windowIdentifier)) {
        if (companionState_->newConversation(*model_)) companionState_->requestComposerFocus();
        return;
    }
    // A refused creation (the model says why) leaves the window on the session it shows.
    if (const auto created = model_->createSession()) primaryWindowState().setSelectedSessionID(created);
    // The window is shown after a refused creation too, so that the refusal does not pass unseen.
    showPrimaryWorkspace(false);
}

void PLOVENApplicationDelegate::showPLOVENWorkspace() {
    if (!requireConsent()) return;
    showPrimaryWorkspace(false);
    restoreRuntimeAfterIdleRelease(true);
}

void PLOVENApplicationDelegate::toggleSessionWindowFromViewMenu() {
    invalidateStartupPresentation();
    if (!requireConsent()) return;
    if (isShownOnScreen(workspaceWindow_)) {
        // Closing leads to the visibility handler, which forgets and retires the window, so
        // nothing more is to be done here.
        workspaceWindow_->close();
        return;
    }
    showPLOVENWorkspace();
    // The session window and the companion do not stay on screen together.
    if (isShownOnScreen(workspaceWindow_) && companionPreferences_->enabled()) companionState_->hide();
}

// Answers true on every path. A window already on screen is left as it is, without being raised,
// and otherwise the workspace is shown and the runtime restored without asking whether that is
// needed.
bool PLOVENApplicationDelegate::applicationShouldHandleReopen() {
    invalidateStartupPresentation();
    // Reopening is an entry point like any other: before consent it raises the agreement only.
    if (!requireConsent()) return true;
    if (isShownOnScreen(workspaceWindow_)) return true;
    showPrimaryWorkspace(false);
    restoreRuntimeAfterIdleRelease(false);
    return true;
}

// ---- Quitting ------------------------------------------------------------------------------------

void PLOVENApplicationDelegate::requestQuit() {
    // Only the answer "now" finishes here. With "later" prepareQuit finishes the quit itself, and
    // with "cancel" the user has already been shown the reason.
    switch (applicationShouldTerminate()) {
    case TerminateReply::now:
        finishTermination();
        break;
    case TerminateReply::later:
    case TerminateReply::cancel:
        break;
    }
}

// Stops the active replies before it asks for an ordinary quit. A repeated signal is ignored while
// this is under way or while a quit is being prepared.
void PLOVENApplicationDelegate::requestQuitForTerminationSignal() {
    if (isTerminating_ || isQuitBeingPrepared() || isStoppingForTerminationSignal_) return;
    isStoppingForTerminationSignal_ = true;
    std::weak_ptr<bool> alive = alive_;
    terminationSignalStopTask_ = AsyncTask::start([this, alive]() -> QCoro::Task<void> {
        if (alive.expired()) co_return;
        // The active sessions are collected first and cancelled afterwards, so that cancelling
        // cannot disturb the list of sessions while it is being walked.
        std::vector<UUID> active;
        for (const PLOVENSession& session : model_->sessions()) {
            if (model_->isRequestActive(session.id)) active.push_back(session.id);
        }
        for (const UUID& sessionID : active) model_->cancelGeneration(sessionID);
        // The steady clock keeps the limit independent of changes to the system time. When the
        // time is up the quit is requested even if a reply is still active.
        const auto deadline = std::chrono::steady_clock::now() + terminationSignalStopPatience;
        while (model_->hasActiveRequests() && std::chrono::steady_clock::now() < deadline) {
            co_await sleepFor(std::chrono::milliseconds(50));
            if (alive.expired()) co_return;
        }
        // Once this task has ended; a signal from then on finds the quit under way, or, when it was
        // refused, asks again.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Lowered before the quit is requested, so that a refused quit leaves the way open
                // for the next signal.
                isStoppingForTerminationSignal_ = false;
                requestQuit();
            },
            Qt::QueuedConnection);
    });
}

// The first request normally gets "later", since the preparation has to run before anything is
// decided. "Now" is the answer once prepareQuit has agreed, and a request in between joins the
// preparation that is already running.
PLOVENApplicationDelegate::TerminateReply PLOVENApplicationDelegate::applicationShouldTerminate() {
    if (isTerminating_) return TerminateReply::now;
    if (isQuitBeingPrepared()) return TerminateReply::later;
    // A backup, restore or reset is never cut short; the message is shown where it can be read.
    if (maintenance_->isRunning()) {
        model_->setErrorMessage(std::string(maintenanceQuitRefusedMessage),
                                WorkspaceErrorKind::quitRefusedForMaintenance);
        showPrimaryWorkspace(false);
        return TerminateReply::cancel;
    }
    std::weak_ptr<bool> alive = alive_;
    quitPreparationTask_ = AsyncTask::start([this, alive]() -> QCoro::Task<void> {
        if (alive.expired()) co_return;
        co_await prepareQuit();
    });
    return TerminateReply::later;
}

QCoro::Task<void> PLOVENApplicationDelegate::prepareQuit() {
    std::weak_ptr<bool> alive = alive_;
    const bool prepared = co_await model_->prepareForOrderlyApplicationTermination();
    if (alive.expired()) co_return;
    // Successful preparation alone is not enough: the latest revision must also be the last one
    // written. With revision 12 and completed revision 11 a change is still unsaved, and the quit
    // is refused.
    const bool terminate = prepared && model_->persistence().revision() == model_->persistence().completedRevision();
    if (terminate) {
        isTerminating_ = true;
    } else {
        // The preparation had begun to shut persistence down. This takes it back, so the
        // application that stays open can go on saving.
        model_->cancelPersistenceShutdown();
        // The refusal is shown where the user can read it; before consent that is the agreement.
        if (requireConsent()) showPrimaryWorkspace(false);
    }
    emit terminationDecided(terminate);
    // The task's handle is replaced only after it ends, so the termination below sees no quit pending.
    QMetaObject::invokeMethod(
        this, [this, terminate] { if (terminate) finishTermination(); }, Qt::QueuedConnection);
}

// The clean-up has to come first, because terminateApplication_ by default ends the event loop.
void PLOVENApplicationDelegate::finishTermination() {
    applicationWillTerminate();
    terminateApplication_();
}

void PLOVENApplicationDelegate::applicationWillTerminate() {
    // Set again here for a termination that does not come through prepareQuit. Window handlers
    // that run from now on neither forget the window nor store its frame.
    isTerminating_ = true;
    reader_->stop(ReaderPlaybackCompletion::Outcome::interrupted);
    startupTask_.cancel();
    idleWindowCleanupTask_.cancel();
    // The member is tested directly, not through announcementCoordinator(), so a check that was
    // never set up is not created just to be cancelled.
    if (announcementCoordinator_) announcementCoordinator_->cancelStartupCheck();
    model_->localModels().prepareForApplicationTermination();
    shortcutManager_->shutdown();
    companionState_->openSettingsHandler = nullptr;
    companionDesktopController().shutdown();
    commandRouter_.unregister(std::string(CompanionDesktopController::windowIdentifier));
    // The workers are ended last, after the reader, the models and the companion have been told to
    // stop.
    model_->terminateSessionWorkersForApplicationExit();
}

// Builds the controller at first use and returns the same one afterwards. The dependencies are
// closures over the delegate, which lets the controller ask for windows and settings without
// knowing how they are made.
CompanionDesktopController& PLOVENApplicationDelegate::companionDesktopController() {
    if (companionDesktopController_) return *companionDesktopController_;
    std::weak_ptr<bool> alive = alive_;
    CompanionDesktopController::Dependencies dependencies;
    dependencies.makePanel = [this]() -> std::unique_ptr<CompanionDesktopPanelWindow> {
        auto* content = new CompanionDesktopViewModel(
            *model_, *reader_, *companionState_,
            {.maximumOutputTokens =
                 [defaults = defaults_] {
                     return defaults->integer(PLOVENOutputBudgetPreferenceKeys::manualMaximumTokens).value_or(0);
                 },
             .personalisation = personalisation_.get(),
             .requestApplicationTermination = [this] { requestQuit(); },
             .appearance = appearanceCoordinator_.get()});
        QQuickWindow* window =
            createWindowOwning(moduleFile("CompanionDesktop", "CompanionDesktopWindow"), "appearance", "viewModel", content);
        // A panel that could not be made (logged) stays an empty window rather than nothing.
        if (!window) window = new QQuickWindow;
        // The identifier is what other code here recognises the panel by: createSession compares
        // it with the key window, and hiddenFromPanel uses it to leave the panel out of its count.
        window->setProperty(windowIdentifierProperty, QString::fromUtf8(CompanionDesktopController::windowIdentifier.data()));
        // The panel takes ownership of the window, so the window goes when the panel does.
        return std::make_unique<CompanionDesktopPanel>(std::unique_ptr<QQuickWindow>(window));
    };
    dependencies.openWorkspace = [this, alive](const std::optional<UUID>& sessionID) {
        if (alive.expired()) return;
        // A session that no longer exists leaves the current selection alone, and the workspace is
        // opened all the same.
        if (sessionID && model_->session(sessionID)) primaryWindowState().setSelectedSessionID(sessionID);
        showPrimaryWorkspace(false);
    };
    dependencies.toggleWorkspace = [this, alive](const std::optional<UUID>& sessionID) {
        if (!alive.expired()) toggleSessionWindowFromCompanion(sessionID);
    };
    dependencies.toggleSettings = [this, alive] {
        if (alive.expired()) return;
        invalidateStartupPresentation();
        if (isShownOnScreen(settingsWindow_)) {
            // The settings window is hidden, not retired, so this toggle brings no new window into
            // being when it closes one.
            settingsWindow_->hide();
        } else {
            openSettings("companion");
        }
    };
    // The companion's session window was minimised when it showed, and may be all there was: hidden
    // from its own panel, the companion would leave nothing of the application on screen, and nothing
    // that shows it again.
    dependencies.hiddenFromPanel = [this, alive] {
        if (alive.expired()) return;
        const QString companion = QString::fromUtf8(CompanionDesktopController::windowIdentifier.data());
        const QWindowList windows = QGuiApplication::topLevelWindows();
        // Looks at all top-level windows, not just those known here, so an open dialog or detached
        // session is enough to keep the workspace from appearing.
        const bool othersShown = std::ranges::any_of(windows, [&](const QWindow* window) {
            return isShownOnScreen(window) && window->property(windowIdentifierProperty).toString() != companion;
        });
        if (!othersShown) showPrimaryWorkspace(false);
    };
    dependencies.didHide = [this, alive] {
        // Hiding the panel may remove the last user of the workers, as closing the workspace may.
        if (!alive.expired()) releaseIdleWorkersIfNoWorkspaceIsVisible();
    };
    companionDesktopController_ =
        std::make_unique<CompanionDesktopController>(*model_, *reader_, *companionState_, std::move(dependencies));
    return *companionDesktopController_;
}

}  // namespace ploven
