// The application object's auxiliary windows: detached session windows, the settings, the setup
// assistant, the announcements, the legal documents, the installed models and the stay-connected
// invitation. Each is made once and shown again on the next request; only detached session windows
// are forgotten when they close.
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"

#include "PLOVENFaldimere/Announcements/PLOVENAnnouncementSettingsSectionModel.hpp"
#include "PLOVENFaldimere/Consent/AboutInstalledModelsModel.hpp"
#include "PLOVENFaldimere/Consent/PLOVENConsentDocument.hpp"
#include "PLOVENFaldimere/Consent/PLOVENLegalDocumentModel.hpp"
#include "PLOVENFaldimere/Consent/PLOVENThirdPartyNoticesModel.hpp"
#include "PLOVENFaldimere/Foundation/PLOVENReleaseIdentity.hpp"
#include "PLOVENFaldimere/Inspector/SessionInspectorViewModel.hpp"
#include "PLOVENFaldimere/ModelCatalogue/LocalModelsViewModel.hpp"
#include "PLOVENFaldimere/SessionView/SessionWorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Settings/SettingsViewModel.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantCoordinator.hpp"
#include "PLOVENFaldimere/SetupAssistant/PLOVENSetupAssistantViewModel.hpp"
#include "PLOVENFaldimere/Shell/Application/QuickLayoutWindow.hpp"
#include "PLOVENFaldimere/Shell/Application/WindowCreation.hpp"
#include "PLOVENFaldimere/Shell/FullScreenTransitions.hpp"
#include "PLOVENFaldimere/Foundation/PLOVENBundleInfo.hpp"
#include "PLOVENFaldimere/Shell/PLOVENAnnouncementTrust.hpp"
#include "PLOVENFaldimere/Shell/PLOVENMainMenuModel.hpp"
#include "PLOVENFaldimere/Shell/WindowLayouts.hpp"
#include "PLOVENFaldimere/SessionView/WorkspaceViewModel.hpp"
#include "PLOVENFaldimere/Reader/ReaderService.hpp"
#include "PLOVENFaldimere/Workspace/PLOVENAppearanceCoordinator.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace ploven {

namespace {

// The edition this build announces itself as to the feed.
constexpr std::string_view announcementEdition = "standard";

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Picks the display by falling back in order: the preferred window's, then the window's own, then
// the primary one. Either window may be null. The result can itself be null when no display
// exists, so callers check it or pass it to centre(), which does nothing then.
const QScreen* screenOf(const QWindow* preferred, const QWindow* own) {
    if (preferred && preferred->screen()) return preferred->screen();
    if (own && own->screen()) return own->screen();
    return QGuiApplication::primaryScreen();
}

// Uses the window's current size, so any resize must come first. On an available area of 1920 x
// 1040 at the origin, QRect::center() gives (959, 519), and a 900 x 700 window lands at (509,
// 169).
void centre(QWindow& window, const QScreen* screen) {
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    window.setPosition(available.center() - QPoint(window.width() / 2, window.height() / 2));
}

}  // namespace

// Takes the property map by value and adds the two objects that windows with a menu read. A
// caller's own "coordinator" or "mainMenu" entry would be replaced.
QQuickWindow* PLOVENApplicationDelegate::createMenuWindow(const char* area, const char* type, QVariantMap properties) {
    properties.insert("coordinator", QVariant::fromValue(appearanceCoordinator_.get()));
    properties.insert("mainMenu", QVariant::fromValue(mainMenu_.get()));
    return createWindow(*engine_, moduleFile(area, type), properties);
}

// Takes ownership of content on both outcomes: it becomes a child of the new window, or is deleted
// when the window can't be made. A caller that gets null must therefore not touch or delete
// content again.
QQuickWindow* PLOVENApplicationDelegate::createWindowOwning(const QUrl& file, const char* appearanceProperty,
                                                           const char* contentProperty, QObject* content) {
    QQuickWindow* window = createWindow(*engine_, file,
                                        {{appearanceProperty, QVariant::fromValue(appearanceCoordinator_.get())},
                                         {contentProperty, QVariant::fromValue(content)}});
    if (!window) {
        delete content;
        return nullptr;
    }
    // The parent is set only once the window exists; from then on the content is destroyed along
    // with the window.
    content->setParent(window);
    return window;
}

// Keeps a closed window's view model and state alive until the window is really gone. The entry in
// retiredWindows_ owns them, and the destroyed handler removes entries whose window pointer has
// become null, which frees both.
void PLOVENApplicationDelegate::retireWindow(QQuickWindow* window, std::unique_ptr<WorkspaceViewModel> viewModel,
                                             std::shared_ptr<WorkspaceWindowState> state) {
    if (!window) return;
    // Its pointer is already cleared when the window reports its destruction.
    connect(window, &QObject::destroyed, this,
            [this] { std::erase_if(retiredWindows_, [](const RetiredWindow& retired) { return !retired.window; }); });
    retiredWindows_.push_back({window, std::move(viewModel), std::move(state)});
    // Deletion waits for the event loop because this runs from within the window's own
    // visibleChanged signal. Deleting it here would destroy the sender while it is still emitting.
    window->deleteLater();
}

void PLOVENApplicationDelegate::showAndActivate(QQuickWindow& window) {
    // Clears only the minimised flag, so other states such as maximised or full screen survive
    // when the window comes back.
    if (window.windowStates() & Qt::WindowMinimized) window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.requestActivate();
}

// Null means either that no entry exists for the session or that the entry's window has already
// been destroyed.
QQuickWindow* PLOVENApplicationDelegate::detachedWindow(const UUID& sessionID) const {
    const auto found = detachedWindows_.find(sessionID);
    return found == detachedWindows_.end() ? nullptr : found->second.window.data();
}

QQuickWindow* PLOVENApplicationDelegate::legalDocumentWindow(const std::string& key) const {
    // Uses find() rather than operator[], so that asking about an unknown key adds no empty entry
    // to the map.
    const auto found = legalDocumentWindows_.find(key);
    return found == legalDocumentWindows_.end() ? nullptr : found->second.data();
}

// ---- Detached session windows ------------------------------------------------------------------------

void PLOVENApplicationDelegate::attachSessionViewServices(WorkspaceViewModel& viewModel, WorkspaceWindowState& state) {
    SessionWorkspaceViewModel& sessionView = *viewModel.sessionView();
    // A child of the session view it reads, so that it never outlives it.
    sessionView.setInspector(new SessionInspectorViewModel(*model_, state, sessionView, &sessionView));
    sessionView.setReader(reader_.get());
}

// A closing window ends read-aloud unless the visible companion shows what is read: its greeting or a
// message of its session.
void PLOVENApplicationDelegate::stopReadingForClosedWindow() {
    const ReaderActivity& activity = reader_->activity();
    // Looks up the session the companion would navigate to for the current reading. It may be
    // absent, in which case the reading can't belong to the companion and is stopped below.
    const auto session = model_->session(companionState_->readerNavigationSessionID());
    const auto* speaking = activity.speakingState();
    const auto source = activity.sourceID();
    // A preview being spoken doesn't count as reading text, but a reader that is waiting for more
    // text does, even if nothing is spoken at that moment.
    const bool readsText = (speaking && !speaking->isPreview) || activity.isWaitingForMoreText();
    bool belongsToCompanion = false;
    if (isCompanionPanelVisible() && session && readsText && source) {
        belongsToCompanion = source == companionState_->greetingSourceID();
        // The reader names its source by a string: either the greeting's identifier or the UUID
        // string of a turn. Finding the source among the session's turns shows that the companion
        // displays the message being read.
        for (const PLOVENTurn& turn : session->turns) belongsToCompanion = belongsToCompanion || *source == turn.id.uuidString();
    }
    if (!belongsToCompanion) reader_->stop(ReaderPlaybackCompletion::Outcome::interrupted);
}

void PLOVENApplicationDelegate::showDetachedSession(const UUID& sessionID) {
    if (!requireConsent()) return;
    const auto session = model_->session(sessionID);
    // A session identifier may no longer match a session, for example one kept from an earlier
    // launch. Nothing is opened or recorded then.
    if (!session) return;
    if (QQuickWindow* open = detachedWindow(sessionID)) {
        open->show();
        open->raise();
        open->requestActivate();
        return;
    }
    DetachedWindow detached;
    // The state is shared because three parties hold it: this record, the command router and,
    // after closing, the retired entry that outlasts the record.
    detached.state = std::make_shared<WorkspaceWindowState>(sessionID, false, nullptr);
    detached.viewModel = std::make_unique<WorkspaceViewModel>(*model_, *detached.state, false);
    QObject* composer = makeComposer(*detached.state, detached.viewModel.get());
    // The inspector and the reader are attached before the QML is created, so the window's first
    // bindings already find them.
    attachSessionViewServices(*detached.viewModel, *detached.state);
    QQuickWindow* window = createMenuWindow("Shell", "DetachedSessionWindow",
                                            {{"viewModel", QVariant::fromValue(detached.viewModel.get())},
                                             {"windowState", QVariant::fromValue(detached.state.get())},
                                             {"composerViewModel", QVariant::fromValue(composer)}});
    // Nothing has been registered, stored or put in the map yet, so returning here only destroys
    // the local view model and state.
    if (!window) return;
    const std::string identifier = WorkspaceWindowCommandRouter::detachedSessionIdentifier(sessionID);
    window->setProperty(windowIdentifierProperty, qt(identifier));
    window->setTitle(qt(session->title));
    window->resize(900, 700);
    window->setMinimumSize({700, 520});
    const std::string frameName = "PLOVENSession-" + sessionID.uuidString();
    // Centring is the default place for a session without a stored frame. It follows the resize
    // because it depends on the size, and precedes the stored frame, which overrides both place
    // and size.
    centre(*window, screenOf(workspaceWindow_, window));
    if (const auto stored = storedWindowFrame(frameName)) window->setGeometry(*stored);
    rememberWindowFrame(*window, frameName);
    detached.layout = std::make_unique<QuickLayoutWindow>(*window);
    detached.window = window;
    // The layout is looked up by session identifier on every call instead of being captured, since
    // it moves into detachedWindows_ further down and is destroyed on closing. Before the
    // insertion and after the closing the lookup gives null.
    followFullScreenTransitions(
        *window, inspectorWindowSizing_,
        [this, sessionID]() -> LayoutWindow* {
            const auto found = detachedWindows_.find(sessionID);
            return found == detachedWindows_.end() ? nullptr : found->second.layout.get();
        },
        *this);
    // The window is the context object, so the connection ends with it. Between closing and
    // deletion the signal can still arrive, but the map entry is gone by then and the handler does
    // nothing.
    connect(detached.viewModel->sessionView(), &SessionWorkspaceViewModel::inspectorVisibilityWillChange, window,
            [this, sessionID](bool visible) {
                const auto found = detachedWindows_.find(sessionID);
                if (found != detachedWindows_.end() && found->second.layout) {
                    inspectorWindowSizing_.setInspectorVisible(visible, *found->second.layout);
                }
            });
    // Becoming invisible is what counts as closing. The handler is connected before the first
    // show, whose visible value of true is ignored. On quitting, reading is still stopped, while
    // detachedWindowClosed() returns early and keeps the snapshot.
    connect(window, &QWindow::visibleChanged, this, [this, sessionID](bool visible) {
        if (visible) return;
        stopReadingForClosedWindow();
        detachedWindowClosed(sessionID);
    });
    // Registration has to come before the next line, which moves the record into the map and
    // leaves detached.state empty. From there on only the raw window pointer is used.
    commandRouter_.registerState(detached.state, identifier);
    detachedWindows_.emplace(sessionID, std::move(detached));

    WorkspaceWindowRestorationSnapshot snapshot = restorationStore_.load();
    // A window reopened from the snapshot already has its identifier there. The check keeps it
    // listed once, so order and count stay the same across launches.
    if (std::find(snapshot.detachedSessionIDs.begin(), snapshot.detachedSessionIDs.end(), sessionID) ==
        snapshot.detachedSessionIDs.end()) {
        snapshot.detachedSessionIDs.push_back(sessionID);
    }
    restorationStore_.save(snapshot);
    showAndActivate(*window);
}

void PLOVENApplicationDelegate::detachedWindowClosed(const UUID& sessionID) {
    // Quitting closes every window; the snapshot keeps them for the next launch.
    if (isTerminating_) return;
    // A second report for the same session finds no entry and ends here, so the steps below run
    // once per opened window.
    const auto found = detachedWindows_.find(sessionID);
    if (found == detachedWindows_.end()) return;
    commandRouter_.unregister(WorkspaceWindowCommandRouter::detachedSessionIdentifier(sessionID));
    // The sizing object is told to drop the layout while the layout still exists; erasing the map
    // entry below destroys it.
    inspectorWindowSizing_.removeWindow(*found->second.layout);
    // The window's QML still reads its view model and composer until it is deleted, and they read the
    // window state.
    retireWindow(found->second.window, std::move(found->second.viewModel), found->second.state);
    detachedWindows_.erase(found);
    WorkspaceWindowRestorationSnapshot snapshot = restorationStore_.load();
    std::erase(snapshot.detachedSessionIDs, sessionID);
    restorationStore_.save(snapshot);
}

// ---- Settings and the setup assistant -----------------------------------------------------------------

void PLOVENApplicationDelegate::openSettings(std::string_view initialCategory) {
    // Runs even if consent is then refused: asking for the settings is enough to cancel the
    // pending startup presentation.
    invalidateStartupPresentation();
    if (!requireConsent()) return;
    // The view model starts without a parent. It gets one below, either directly when the window
    // is reused or through createWindowOwning(), which also deletes it if the window can't be
    // made.
    auto* settings = new SettingsViewModel(initialCategory, {.shortcutManager = shortcutManager_.get(),
                                                             .workspace = model_.get(),
                                                             .defaults = defaults_,
                                                             .maintenance = maintenance_.get(),
                                                             .appearance = appearanceCoordinator_.get(),
                                                             .launchPreferences = launchPreferences_.get(),
                                                             .personalisation = personalisation_.get(),
                                                             .resetPreferencesAfterFactoryReset = [this] {
                                                                 return resetPreferencesAfterFactoryReset();
                                                             },
                                                             .reader = reader_.get(),
                                                             .companionPreferences = companionPreferences_.get(),
                                                             .companionDesktop = companionState_.get()});
    settings->setLocalModels(LocalModelsViewModel::forWorkspace(*model_));
    settings->setAnnouncementSection(new PLOVENAnnouncementSettingsSectionModel(announcementCoordinator()));
    if (settingsWindow_) {
        // Fresh state on every request, so the window opens at the asked category.
        QObject* previous = settingsWindow_->property("settings").value<QObject*>();
        // The new object is put in place before the old one is scheduled for deletion, so the
        // window's bindings never point at a deleted object.
        settingsWindow_->setProperty("settings", QVariant::fromValue(settings));
        settings->setParent(settingsWindow_);
        if (previous) previous->deleteLater();
    } else {
        settingsWindow_ = createWindowOwning(moduleFile("Shell", "PLOVENSettingsWindow"), "coordinator", "settings", settings);
        if (!settingsWindow_) return;
    }
    QuickLayoutWindow layout(*settingsWindow_);
    // The workspace window's display is preferred, so the settings open where the user is working.
    // The fixed sizes below apply only when no display is known.
    if (const QScreen* screen = screenOf(workspaceWindow_, settingsWindow_)) {
        SettingsWindowLayout::apply(layout, QRectF(screen->availableGeometry()));
    } else {
        settingsWindow_->setMinimumSize({820, 560});
        settingsWindow_->resize(980, 700);
    }
    showAndActivate(*settingsWindow_);
}

void PLOVENApplicationDelegate::openSetupAssistant() {
    if (!requireConsent()) return;
    // A new state at each opening: consents and quick-test results last one opening only.
    auto* assistant = new PLOVENSetupAssistantViewModel(*setupAssistantCoordinator_, *model_, appearanceCoordinator_.get(),
                                                        defaults_);
    assistant->setCompanionState(companionState_.get());
    if (setupAssistantWindow_) {
        // Deletion is deferred to the event loop, so the old state still exists while the next
        // line swaps the property over to the new one.
        if (setupAssistant_) setupAssistant_->deleteLater();
        setupAssistantWindow_->setProperty("assistant", QVariant::fromValue(assistant));
        assistant->setParent(setupAssistantWindow_);
    } else {
        setupAssistantWindow_ = createWindowOwning(moduleFile("SetupAssistant", "PLOVENSetupAssistantWindow"), "coordinator",
                                                   "assistant", assistant);
        if (!setupAssistantWindow_) return;
        // closeConfirmed is matched by name at run time through the string-based form of connect.
        // It belongs to the window and is connected only when the window is made; connecting at
        // every opening would run the slot several times per answer.
        QObject::connect(setupAssistantWindow_, SIGNAL(closeConfirmed(bool, bool)), this,
                         SLOT(setupAssistantCloseConfirmed(bool, bool)));
    }
    setupAssistant_ = assistant;
    // These two connections belong to the new assistant object, so they are made at every opening
    // and vanish when that object is deleted.
    connect(assistant, &PLOVENSetupAssistantViewModel::closeRequested, this, &PLOVENApplicationDelegate::setupAssistantCloseRequested);
    connect(assistant, &PLOVENSetupAssistantViewModel::openPLOVEN, this, &PLOVENApplicationDelegate::setupAssistantOpenPLOVEN);
    if (const QScreen* screen = screenOf(workspaceWindow_, setupAssistantWindow_)) {
        QuickLayoutWindow layout(*setupAssistantWindow_);
        PLOVENSetupWindowLayout::apply(layout, QRectF(screen->availableGeometry()));
    }
    showAndActivate(*setupAssistantWindow_);
    // Called once the window is shown. Its counterpart viewDisappeared() is called on both ways
    // out: the confirmed close and the step into the workspace.
    assistant->viewAppeared();
}

void PLOVENApplicationDelegate::setupAssistantCloseRequested() {
    if (!setupAssistantWindow_) return;
    const PLOVENSetupPersistentState& state = setupAssistantCoordinator_->state();
    // Completed setup, or quitting, needs no question: the window closes with the suppression
    // setting unchanged. Otherwise the QML asks, and its answer arrives through closeConfirmed.
    if (isTerminating_ || state.isCompleted) {
        setupAssistantCloseConfirmed(true, state.suppressesAutomaticPresentation);
        return;
    }
    const QString informative =
        state.suppressesAutomaticPresentation
            ? QStringLiteral("Your committed progress is saved. Automatic startup presentation is currently off; you can "
                             "reopen Setup Assistant from Help or Settings.")
            : QStringLiteral("Your committed progress is saved. Because setup is incomplete, Setup Assistant will open "
                             "again the next time PLOVEN starts.");
    // The arguments are wrapped as QVariant because functions written in QML without type
    // annotations are exposed with QVariant parameters; a plain QString or bool argument would not
    // match.
    QMetaObject::invokeMethod(setupAssistantWindow_, "presentCloseConfirmation", Q_ARG(QVariant, informative),
                              Q_ARG(QVariant, state.suppressesAutomaticPresentation));
}

void PLOVENApplicationDelegate::setupAssistantCloseConfirmed(bool closeSetup, bool suppressesAutomaticPresentation) {
    // A false closeSetup means the user chose to stay, so the window remains open and the
    // suppression setting isn't written.
    if (!closeSetup || !setupAssistantWindow_) return;
    setupAssistantCoordinator_->setSuppressesAutomaticPresentation(suppressesAutomaticPresentation);
    if (setupAssistant_) setupAssistant_->viewDisappeared();
    // The window must be hidden before announcements are requested, because a visible assistant
    // counts as a higher-priority flow. Hiding instead of deleting keeps it for the next opening.
    setupAssistantWindow_->hide();
    presentPendingAnnouncements();
}

void PLOVENApplicationDelegate::setupAssistantOpenPLOVEN(bool offerInvitation) {
    // Makes and selects a session if the list, filtered by the current search text, is empty, so
    // the workspace has something to show.
    if (model_->filteredSessions(false, model_->sessionSearchText()).empty()) {
        primaryWindowState().setSelectedSessionID(model_->createSession());
    }
    // The workspace is shown before the invitation is tried, since the invitation needs it
    // visible.
    showPrimaryWorkspace(false);
    if (setupAssistant_) setupAssistant_->viewDisappeared();
    if (setupAssistantWindow_) setupAssistantWindow_->hide();
    // With the invitation up, pending announcements wait until stayConnectedInvitationFinished()
    // asks for them. If it was not wanted or could not be shown, they are requested straight away.
    if (offerInvitation && presentStayConnectedInvitation()) return;
    presentPendingAnnouncements();
}

// Returns false when there is no visible workspace window, when that window already has a sheet,
// or on quitting. The caller then carries on without waiting for an answer.
bool PLOVENApplicationDelegate::presentStayConnectedInvitation() {
    if (!workspaceWindow_ || !workspaceWindow_->isVisible() || isTerminating_) return false;
    if (workspaceWindow_->property("hasSheet").toBool()) return false;
    const QString host = PLOVENReleaseIdentity::websiteURL().host();
    const QString message = QStringLiteral("Stay connected with PLOVEN");
    const QString informative = QStringLiteral("Visit ") + host +
                                QStringLiteral(" for product news, or find release notes and model highlights in Help "
                                               "\u2192 News & Announcements.");
    // Set before the QML call so that higherPriorityFlowActive() holds announcements back for as
    // long as the invitation is open.
    stayConnectedInvitationActive_ = true;
    QMetaObject::invokeMethod(workspaceWindow_, "presentStayConnectedInvitation", Q_ARG(QVariant, message),
                              Q_ARG(QVariant, informative), Q_ARG(QVariant, QStringLiteral("Visit ") + host));
    return true;
}

void PLOVENApplicationDelegate::stayConnectedInvitationFinished(bool visit) {
    if (visit) openURL_(PLOVENReleaseIdentity::websiteURL());
    // The flag is cleared before the announcements are requested; while set, it would report a
    // flow in progress and hold them back.
    stayConnectedInvitationActive_ = false;
    presentPendingAnnouncements();
}

void PLOVENApplicationDelegate::presentPendingAnnouncements() { announcementCoordinator().presentPendingIfAllowed(); }

// ---- Announcements, legal documents, installed models ---------------------------------------------------

PLOVENAnnouncementCoordinator& PLOVENApplicationDelegate::announcementCoordinator() {
    // Made on first use, whether by the settings, a presentation or a request for pending
    // announcements, and kept afterwards.
    if (!announcementCoordinator_) {
        // The closures capture this, so they first check that the delegate still exists. Once it
        // is gone they answer "no consent" and "busy" without reading any member.
        std::weak_ptr<bool> alive = alive_;
        PLOVENAnnouncementCoordinator::Environment environment{
            .consentRecorded = [this, alive] { return !alive.expired() && hasConsent(); },
            .higherPriorityFlowActive = [this, alive] { return alive.expired() || higherPriorityFlowActive(); },
            .now = [] { return Date::now(); }};
        const std::string version = PLOVENReleaseIdentity::productVersion(PLOVENBundleInfo::main());
        // A version that can't be parsed counts as 0, so the audience has a comparable version in
        // any case.
        const AnnouncementAudience audience{.appVersion = AppVersion::parse(version).value_or(AppVersion::parse("0").value()),
                                            .edition = std::string(announcementEdition),
                                            .channel = "live"};
        announcementCoordinator_ = std::make_unique<PLOVENAnnouncementCoordinator>(
            std::move(environment), defaults_, std::nullopt, AnnouncementFeedEndpoint::active(),
            AnnouncementVerifier(announcementTrustedKeys_.value_or(PLOVENAnnouncementTrust::trustedKeys())), audience,
            announcementTransport_, announcementOptions_);
    }
    return *announcementCoordinator_;
}

bool PLOVENApplicationDelegate::higherPriorityFlowActive() const {
    // The assistant and announcements windows are tested for visibility because they stay in
    // memory after closing. The first-run agreement window counts as soon as its pointer is set.
    return isTerminating_ || setupAssistantPresentationPending_ || (setupAssistantWindow_ && setupAssistantWindow_->isVisible()) ||
           stayConnectedInvitationActive_ || firstRunAgreementWindow_ || maintenance_->isRunning() ||
           !model_->canPerformBackupMaintenance() || model_->localModels().activeDownloadModel().has_value() ||
           (announcementsWindow_ && announcementsWindow_->isVisible());
}

void PLOVENApplicationDelegate::presentAnnouncements(PLOVENAnnouncementsViewModel::Mode mode) {
    if (!requireConsent()) return;
    // Read before mode is moved into the view model below. Pending announcements come up unasked,
    // so they are shown without requesting activation.
    const bool activates = !mode.pending;
    std::weak_ptr<bool> alive = alive_;
    auto* announcements = new PLOVENAnnouncementsViewModel(
        announcementCoordinator(), appearanceCoordinator_.get(), std::move(mode),
        {.close =
             [this, alive] {
                 if (!alive.expired() && announcementsWindow_) announcementsWindow_->close();
             },
         .openURL = openURL_});
    if (announcementsWindow_) {
        // A new view at every presentation: the position, filter, selection and media start afresh.
        auto* previous = announcementsWindow_->property("announcements").value<PLOVENAnnouncementsViewModel*>();
        // The old view is retired before the new one takes over. If the window was closed in
        // between, its visibility handler has already retired the same view, so retire() can be
        // called twice on one object.
        if (previous) previous->retire();
        announcementsWindow_->setProperty("announcements", QVariant::fromValue(announcements));
        announcements->setParent(announcementsWindow_);
        if (previous) previous->deleteLater();
    } else {
        QQuickWindow* window = createWindowOwning(moduleFile("Announcements", "PLOVENAnnouncementsWindow"), "coordinator",
                                                  "announcements", announcements);
        if (!window) return;
        window->resize(1040, 780);
        if (const auto stored = storedWindowFrame("PLOVENAnnouncements")) window->setGeometry(*stored);
        rememberWindowFrame(*window, "PLOVENAnnouncements");
        // A closed window's view stops following the coordinator until the next presentation.
        connect(window, &QWindow::visibleChanged, this, [window](bool visible) {
            if (visible) return;
            if (auto* shown = window->property("announcements").value<PLOVENAnnouncementsViewModel*>()) shown->retire();
        });
        announcementsWindow_ = window;
    }
    // An already visible window keeps the size and place the user gave it; only a hidden one is
    // sized and centred again.
    if (!announcementsWindow_->isVisible()) {
        if (const QScreen* screen = screenOf(nullptr, announcementsWindow_)) {
            const QRect available = screen->availableGeometry();
            // Grows the window to at least 1040 x 780, then caps it by the display less a margin.
            // On an available 1440 x 900 it stays 1040 x 780; on 1024 x 700 the cap wins and gives
            // 984 x 640.
            announcementsWindow_->resize(std::min(std::max(announcementsWindow_->width(), 1040), available.width() - 40),
                                         std::min(std::max(announcementsWindow_->height(), 780), available.height() - 60));
            centre(*announcementsWindow_, screen);
        }
    }
    if (activates) {
        showAndActivate(*announcementsWindow_);
    } else {
        announcementsWindow_->show();
        announcementsWindow_->raise();
    }
}

void PLOVENApplicationDelegate::presentLegalPDF(const PLOVENConsentDocument& document) {
    if (!requireConsent()) return;
    // The document's identifier is the window key, so different documents can be open side by side
    // while a repeated request reuses the window.
    presentLegalWindow(document.id, moduleFile("Consent", "PLOVENLegalPDFWindow"), "document",
                       new PLOVENLegalDocumentModel(document, legalFolder_));
}

void PLOVENApplicationDelegate::showThirdPartyNotices() {
    if (!requireConsent()) return;
    auto* notices = new PLOVENThirdPartyNoticesModel(legalFolder_);
    presentLegalWindow("third-party-notices", moduleFile("Consent", "PLOVENThirdPartyNoticesWindow"), "notices", notices);
    notices->load();
}

void PLOVENApplicationDelegate::presentLegalWindow(const std::string& key, const QUrl& file, const char* contentProperty,
                                                   QObject* content) {
    // operator[] adds an empty entry for a new key, which is why the failure branch erases it
    // again. The reference must not be used after that erase. A null pointer here also covers a
    // window that has since been destroyed.
    QPointer<QQuickWindow>& stored = legalDocumentWindows_[key];
    if (stored) {
        // Fresh content on every request, in the window the key already has.
        QObject* previous = stored->property(contentProperty).value<QObject*>();
        stored->setProperty(contentProperty, QVariant::fromValue(content));
        if (previous) previous->deleteLater();
    } else {
        QQuickWindow* window = createWindowOwning(file, "appearance", contentProperty, content);
        if (!window) {
            legalDocumentWindows_.erase(key);
            return;
        }
        window->resize(900, 720);
        centre(*window, screenOf(workspaceWindow_, window));
        stored = window;
    }
    // Needed for the reused window, where nothing has given the new content a parent yet. For a
    // new window it repeats what createWindowOwning() did and changes nothing.
    content->setParent(stored);
    showAndActivate(*stored);
}

void PLOVENApplicationDelegate::showAboutInstalledModels() {
    if (!requireConsent()) return;
    // Unlike the legal documents, the model is made together with the window and kept on later
    // requests; only the position is set again.
    if (!aboutInstalledModelsWindow_) {
        aboutInstalledModelsWindow_ = createWindowOwning(moduleFile("Consent", "AboutInstalledModelsWindow"), "appearance",
                                                         "models", new AboutInstalledModelsModel(model_->localModels()));
        if (!aboutInstalledModelsWindow_) return;
    }
    centre(*aboutInstalledModelsWindow_, screenOf(workspaceWindow_, aboutInstalledModelsWindow_));
    showAndActivate(*aboutInstalledModelsWindow_);
}

}  // namespace ploven
