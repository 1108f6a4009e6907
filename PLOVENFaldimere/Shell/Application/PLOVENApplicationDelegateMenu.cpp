// The application object's main menu, its commands and the global shortcuts' actions. Every command
// passes the consent guard and acts on the key window's session only.
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"

#include "PLOVENFaldimere/Consent/PLOVENConsentPolicy.hpp"
#include "PLOVENFaldimere/Shell/CompanionShortcutManager.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <QGuiApplication>
#include <QWindow>

namespace ploven {

std::optional<std::string> PLOVENApplicationDelegate::keyWindowIdentifier() const { return keyWindowIdentifier_(); }

std::optional<PLOVENSession> PLOVENApplicationDelegate::keyWindowSession() const {
    const auto id = commandRouter_.selectedSessionID(keyWindowIdentifier());
    if (!id) return std::nullopt;
    return model_->session(*id);
}

PLOVENMenuItemState PLOVENApplicationDelegate::validateMenuItem(PLOVENMenuAction action) {
    PLOVENMenuValidationInput input;
    input.isTerminating = isTerminating_;
    // The desktop companion is not part of this build: it is never shown.
    input.companionEnabled = false;
    input.companionFeatureEnabled = model_->featureEnabled(FeatureID{"session.companion"}, {});
    input.unreadAnnouncements = announcementCoordinator().unreadCount();
    switch (action) {
    case PLOVENMenuAction::toggleCompanionFromViewMenu:
    case PLOVENMenuAction::toggleSessionWindowFromViewMenu:
        break;
    default:
        if (const auto session = keyWindowSession()) input.selectedSession = {{session->isPinned, session->isArchived}};
        break;
    }
    return ploven::validateMenuItem(action, input);
}

void PLOVENApplicationDelegate::performMenuAction(PLOVENMenuAction action) {
    // Before consent nothing but the agreement opens, whatever the menu or a key asks for.
    if (!requireConsent()) return;
    using A = PLOVENMenuAction;
    switch (action) {
    case A::showAboutPLOVEN: openSettings("info"); break;
    case A::showSettings: openSettings("general"); break;
    case A::terminate: requestQuit(); break;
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

void PLOVENApplicationDelegate::createIndependentSessionWindow() {
    if (!requireConsent()) return;
    if (const auto id = model_->createSession()) showDetachedSession(*id);
}

void PLOVENApplicationDelegate::detachSelectedSession() {
    if (!requireConsent()) return;
    if (const auto id = commandRouter_.selectedSessionID(keyWindowIdentifier())) showDetachedSession(*id);
}

void PLOVENApplicationDelegate::attachFilesToSelectedSession() {
    if (!requireConsent()) return;
    const auto session = keyWindowSession();
    if (session && !session->isArchived) commandRouter_.requestAttachmentImport(keyWindowIdentifier());
}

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

void PLOVENApplicationDelegate::exportSelectedSession() {
    if (!requireConsent()) return;
    if (keyWindowSession()) commandRouter_.requestSessionExport(keyWindowIdentifier());
}

void PLOVENApplicationDelegate::exportRedactedDiagnostics() {
    if (!requireConsent()) return;
    showPrimaryWorkspace(false);
    if (workspaceWindow_) QMetaObject::invokeMethod(workspaceWindow_, "presentRedactedDiagnosticsExport");
}

// ---- The companion's toggles -----------------------------------------------------------------------

bool PLOVENApplicationDelegate::companionPrologue() {
    invalidateStartupPresentation();
    if (isTerminating_ || isQuitBeingPrepared()) return false;
    return requireConsent();
}

void PLOVENApplicationDelegate::toggleCompanionFromViewMenu() { toggleConfiguredCompanion(); }

void PLOVENApplicationDelegate::toggleConfiguredCompanion() {
    if (!companionPrologue()) return;
    // The companion cannot be presented in this build: its settings say what it needs.
    openSettings("companion");
}

void PLOVENApplicationDelegate::toggleCompanion(CompanionCharacter) {
    if (!companionPrologue()) return;
    openSettings("companion");
}

void PLOVENApplicationDelegate::startGlobalShortcuts() {
    std::weak_ptr<bool> alive = alive_;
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
