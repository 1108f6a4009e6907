// The application object's main menu, its commands and the global shortcuts' actions. Every command but
// Quit passes the consent guard; the session commands act on the key window's session only.
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"

#include "PLOVENFaldimere/CompanionDesktop/CompanionDesktopController.hpp"
#include "PLOVENFaldimere/Consent/PLOVENConsentPolicy.hpp"
#include "PLOVENFaldimere/DesktopSession/CompanionShortcutManager.hpp"
#include "PLOVENFaldimere/Foundation/Sleep.hpp"
#include "PLOVENFaldimere/Shell/Application/WindowCreation.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <QWindow>

namespace ploven {

// Turns menu choices and global shortcuts into calls on the workspace model, the window command
// router and the companion state. A session command goes from the focused window's identifier,
// through the router, to the selected session and does nothing when that chain breaks. The
// companion toggles share a path: the prologue may refuse, the desktop controller is started, the
// companion state decides whether it can be presented, and then the session window is minimised
// and the runtime restored. Callbacks and tasks started here hold a weak reference to `alive_` and
// test it before touching the object.
std::optional<std::string> PLOVENApplicationDelegate::keyWindowIdentifier() const { return keyWindowIdentifier_(); }

// Empty when the key window has no selected session or the model does not find the identifier. The
// session is returned by value, so callers make changes through the model with its id.
std::optional<PLOVENSession> PLOVENApplicationDelegate::keyWindowSession() const {
    const auto id = commandRouter_.selectedSessionID(keyWindowIdentifier());
    if (!id) return std::nullopt;
    return model_->session(*id);
}

// Only collects the facts; the free function of the same name decides. A pinned session that is
// not archived, for example, goes in as {true, false}.
PLOVENMenuItemState PLOVENApplicationDelegate::validateMenuItem(PLOVENMenuAction action) {
    PLOVENMenuValidationInput input;
    input.isTerminating = isTerminating_;
    input.companionEnabled = companionPreferences_->enabled();
    input.companionFeatureEnabled = model_->featureEnabled(FeatureID{"session.companion"}, {});
    input.unreadAnnouncements = announcementCoordinator().unreadCount();
    switch (action) {
    // These two act on windows, not on a session, so the session lookup is skipped and
    // `selectedSession` stays empty.
    case PLOVENMenuAction::toggleCompanionFromViewMenu:
    case PLOVENMenuAction::toggleSessionWindowFromViewMenu:
        break;
    default:
        if (const auto session = keyWindowSession()) input.selectedSession = {{session->isPinned, session->isArchived}};
        break;
    }
    // The qualification is needed: inside the class the plain name finds this member, which hides
    // the free function.
    return ploven::validateMenuItem(action, input);
}

// Several handlers check consent again, because they are public and can also be called without
// passing through here.
void PLOVENApplicationDelegate::performMenuAction(PLOVENMenuAction action) {
    using A = PLOVENMenuAction;
    // Quitting ends the application as the agreement's own Quit button does, consent or not.
    if (action == A::terminate) {
        requestQuit();
        return;
    }
    // Before consent nothing but the agreement opens, whatever the menu or a key asks for.
    if (!requireConsent()) return;
    switch (action) {
    case A::showAboutPLOVEN: openSettings("info"); break;
    case A::showSettings: openSettings("general"); break;
    case A::createSession: createSession(); break;
    case A::createIndependentSessionWindow: createIndependentSessionWindow(); break;
    case A::detachSelectedSession: detachSelectedSession(); break;
    case A::attachFilesToSelectedSession: attachFilesToSelectedSession(); break;
    case A::togglePinnedSelectedSession: togglePinnedSelectedSession(); break;
    case A::toggleArchivedSelectedSession: toggleArchivedSelectedSession(); break;
    case A::exportSelectedSession: exportSelectedSession(); break;
    case A::toggleCompanionFromViewMenu: toggleCompanionFromViewMenu(); break;
    case A::toggleSessionWindowFromViewMenu: toggleSessionWindowFromViewMenu(); break;
    case A::showSetupAssistant: openSetupAssistant(); break;
    case A::showAboutInstalledModels: showAboutInstalledModels(); break;
    case A::showAnnouncements: presentAnnouncements(); break;
    case A::showEndUserLicenceAgreement: presentLegalPDF(PLOVENConsentPolicy::endUserLicenceAgreement()); break;
    case A::showPrivacyNotice: presentLegalPDF(PLOVENConsentPolicy::privacyNotice()); break;
    case A::showThirdPartyNotices: showThirdPartyNotices(); break;
    case A::exportRedactedDiagnostics: exportRedactedDiagnostics(); break;
    default: break;  // the window's own actions never reach the application
    }
}

// When the model creates no session, no window opens. The primary window's selection is not
// changed here.
void PLOVENApplicationDelegate::createIndependentSessionWindow() {
    if (!requireConsent()) return;
    if (const auto id = model_->createSession()) showDetachedSession(*id);
}

// Archived sessions can be detached too, unlike attaching files and pinning, which leave them
// alone.
void PLOVENApplicationDelegate::detachSelectedSession() {
    if (!requireConsent()) return;
    if (const auto id = commandRouter_.selectedSessionID(keyWindowIdentifier())) showDetachedSession(*id);
}

void PLOVENApplicationDelegate::attachFilesToSelectedSession() {
    if (!requireConsent()) return;
    const auto session = keyWindowSession();
    if (session && !session->isArchived) commandRouter_.requestAttachmentImport(keyWindowIdentifier());
}

// An archived session keeps its pin state until it is unarchived.
void PLOVENApplicationDelegate::togglePinnedSelectedSession() {
    if (!requireConsent()) return;
    const auto session = keyWindowSession();
    if (session && !session->isArchived) model_->togglePin(session->id);
}

void PLOVENApplicationDelegate::toggleArchivedSelectedSession() {
    if (!requireConsent()) return;
    const auto session = keyWindowSession();
    if (!session) return;
    if (session->isArchived) {
        model_->unarchive(session->id);
    } else {
        model_->archive(session->id);
    }
}

// The session is looked up only to confirm that there is one; the request itself is addressed to
// the window.
void PLOVENApplicationDelegate::exportSelectedSession() {
    if (!requireConsent()) return;
    if (keyWindowSession()) commandRouter_.requestSessionExport(keyWindowIdentifier());
}

// The primary window is shown first because it may not exist yet. The function is then called by
// its name in the window's QML, so renaming it there breaks this call at run time, not at build
// time.
void PLOVENApplicationDelegate::exportRedactedDiagnostics() {
    if (!requireConsent()) return;
    showPrimaryWorkspace(false);
    if (workspaceWindow_) QMetaObject::invokeMethod(workspaceWindow_, "presentRedactedDiagnosticsExport");
}

// ---- The companion's toggles -----------------------------------------------------------------------

namespace {

// The desktop's bell; where the display is not X11 the refusal stays silent.
void playAlertSound() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    xcb_bell(x11->connection(), 0);
    // XCB buffers requests, so without the flush the bell could wait until something else is sent.
    xcb_flush(x11->connection());
}

}  // namespace

// A pending start-up presentation is dropped even when the toggle is then refused. Consent comes
// last because asking for it can raise the agreement window, which must not happen during a quit.
bool PLOVENApplicationDelegate::companionPrologue() {
    invalidateStartupPresentation();
    if (isTerminating_ || isQuitBeingPrepared()) return false;
    return requireConsent();
}

void PLOVENApplicationDelegate::toggleCompanionFromViewMenu() { toggleConfiguredCompanion(); }

// Tests consent without raising the agreement. The router gets a pointer with an empty owner,
// which refers to the window state but neither keeps it alive nor deletes it.
void PLOVENApplicationDelegate::startCompanionDesktop() {
    if (!hasConsent()) return;
    std::weak_ptr<bool> alive = alive_;
    companionState_->openSettingsHandler = [this, alive] {
        if (!alive.expired()) openSettings("companion");
    };
    // The state owns its window state and outlives the router's entry, which termination removes.
    commandRouter_.registerState(std::shared_ptr<WorkspaceWindowState>(std::shared_ptr<void>(), &companionState_->windowState()),
                                 std::string(CompanionDesktopController::windowIdentifier));
    companionDesktopController().start();
}

bool PLOVENApplicationDelegate::showDefaultCompanion(bool isStartupPresentation) {
    // The start-up path repeats the prologue's checks but leaves out its first step, which would
    // invalidate the very start-up that is asking.
    if (isStartupPresentation) {
        if (isTerminating_ || isQuitBeingPrepared() || !requireConsent()) return false;
    } else if (!companionPrologue()) {
        return false;
    }
    startCompanionDesktop();
    if (!companionState_->showDefaultPresentation(*model_)) {
        openSettings("companion");
        return false;
    }
    minimizeSessionWindowForCompanion();
    restoreCompanionRuntimeAfterPresentation();
    return true;
}

void PLOVENApplicationDelegate::toggleConfiguredCompanion() {
    if (!companionPrologue()) return;
    startCompanionDesktop();
    // Read before the toggle, which can change it: true here means the companion was being hidden,
    // so the session window and runtime are left alone below.
    const bool wasShown = companionPreferences_->enabled();
    if (!companionState_->toggleDefaultPresentation(*model_)) {
        // With the sessions loaded a refusal only rings the bell; before that, the companion's
        // settings open instead.
        if (model_->isSessionStoreLoaded()) {
            playAlertSound();
        } else {
            openSettings("companion");
        }
        return;
    }
    if (!wasShown) {
        minimizeSessionWindowForCompanion();
        restoreCompanionRuntimeAfterPresentation();
    }
}

void PLOVENApplicationDelegate::toggleCompanion(CompanionCharacter character) {
    if (!companionPrologue()) return;
    startCompanionDesktop();
    // The shortcut hides a shown companion, whichever character it shows.
    if (companionPreferences_->enabled()) {
        companionState_->hide();
        return;
    }
    // The order matters: the character is chosen, then its conversation ensured, and only then is
    // the companion shown. A failure at the second step does not undo the choice here.
    if (!companionState_->selectCharacter(character, *model_)) {
        playAlertSound();
        return;
    }
    if (!companionState_->ensureConversation(*model_)) {
        openSettings("companion");
        return;
    }
    companionState_->show();
    minimizeSessionWindowForCompanion();
    restoreCompanionRuntimeAfterPresentation();
}

void PLOVENApplicationDelegate::toggleSessionWindowFromCompanion(const std::optional<UUID>& sessionID) {
    invalidateStartupPresentation();
    if (isShownOnScreen(workspaceWindow_)) {
        // Kept for the next show rather than forgotten.
        workspaceWindowHiddenByCompanion_ = workspaceWindow_;
        workspaceWindow_->hide();
        return;
    }
    // A missing or unknown session leaves the current selection as it is.
    if (sessionID && model_->session(sessionID)) primaryWindowState().setSelectedSessionID(sessionID);
    showPrimaryWorkspace(false);
    // The companion keeps running unless the session window really came up, so the user is not
    // left with neither.
    if (!isShownOnScreen(workspaceWindow_)) return;
    // The session window takes over: the companion's call, voice and focus requests end with it.
    companionState_->cancelCallPresentation();
    companionState_->voice().endPresentation();
    companionState_->setFocusRequestID(std::nullopt);
    WorkspaceWindowState& companionWindow = companionState_->windowState();
    if (companionWindow.composerFocusRequest()) companionWindow.setComposerFocusRequest(std::nullopt);
    companionState_->setHasPreparedPresentationForReveal(false);
    // The toggles read this flag as "shown", so clearing it makes the next one show the companion
    // again.
    companionPreferences_->setEnabled(false);
}

// Minimised rather than hidden, so `workspaceWindowHiddenByCompanion_` is not involved.
void PLOVENApplicationDelegate::minimizeSessionWindowForCompanion() {
    if (isShownOnScreen(workspaceWindow_)) workspaceWindow_->showMinimized();
}

// Polls every 25 ms until the idle release ends; one that takes 60 ms is noticed at about 75 ms.
// `alive` is tested before each look at the task because the object may go during a wait.
void PLOVENApplicationDelegate::restoreCompanionRuntimeAfterPresentation() {
    std::weak_ptr<bool> alive = alive_;
    AsyncTask::start([this, alive]() -> QCoro::Task<void> {
        while (!alive.expired() && !idleWindowCleanupTask_.isFinished()) co_await sleepFor(std::chrono::milliseconds(25));
        if (alive.expired()) co_return;
        // The companion may have been hidden during the wait, so the flag is read again before the
        // runtime is restored.
        if (!companionPreferences_->enabled() || !model_->runtimeNeedsRestorationAfterIdleCleanup()) co_return;
        co_await model_->restoreRuntimeAfterWorkspaceReopen();
    });
}

// Looks at the member, not the accessor, which would create the controller just to answer the
// question.
bool PLOVENApplicationDelegate::isCompanionPanelVisible() const {
    return companionDesktopController_ && companionDesktopController_->panel() &&
           companionDesktopController_->panel()->isVisible();
}

void PLOVENApplicationDelegate::startGlobalShortcuts() {
    std::weak_ptr<bool> alive = alive_;
    // The first callback toggles the companion as configured, while the third passes on the
    // character its shortcut stands for.
    shortcutManager_->start(
        [this, alive] {
            if (!alive.expired()) toggleConfiguredCompanion();
        },
        [this, alive] {
            if (!alive.expired()) toggleSessionWindowFromViewMenu();
        },
        [this, alive](CompanionCharacter character) {
            if (!alive.expired()) toggleCompanion(character);
        });
}

}  // namespace ploven
