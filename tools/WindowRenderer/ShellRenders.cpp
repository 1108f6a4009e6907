/*
 * Opens the windows that hang off the application shell one after another and hands each to
 * render. renderShellWindows first puts a session of its own in front of the existing ones and
 * selects it, so the menus and the detached window have something to show. renderMenu drives a QML
 * menu by object and method name. The detached window is kept from its first image to the last,
 * which is taken after the model's sessions have been emptied, so that step must stay at the end.
 */
#include "tools/WindowRenderer/ShellRenders.hpp"

#include "PLOVENFaldimere/Consent/PLOVENConsentPolicy.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"

#include <string>

#include <QQuickItem>
#include <QQuickWindow>

namespace ploven::render {

namespace {

// Opens one menu of the window's menu bar below its title, renders the window, and closes it again.
bool renderMenu(QQuickWindow* window, int index, const QString& folder, const char* name) {
    // The index picks both the name in the table below and the item in the bar, so the two must
    // keep the same order, and it must lie between 0 and 4. A bar, menu or item that is not found
    // is reported as a null window under the image's name.
    QQuickItem* bar = window ? findItem(window->contentItem(), QStringLiteral("main-menu-bar")) : nullptr;
    if (!bar) return render(nullptr, folder, name);
    static const char* const menus[] = {"menu-file", "menu-edit", "menu-view", "menu-window", "menu-help"};
    QObject* menu = bar->findChild<QObject*>(QLatin1String(menus[index]));
    QQuickItem* barItem = nullptr;
    // If the call fails, barItem keeps its null and the check below catches it.
    QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, barItem), Q_ARG(int, index));
    if (!menu || !barItem) return render(nullptr, folder, name);
    // The menu is opened by method call and not by a click on the bar, so it is placed by hand:
    // under its own title, at the bar's lower edge.
    menu->setProperty("x", barItem->x());
    menu->setProperty("y", bar->height());
    QMetaObject::invokeMethod(menu, "open");
    const bool ok = render(window, folder, name);
    QMetaObject::invokeMethod(menu, "close");
    // Lets the closing take effect, so that the menu does not linger in the next image.
    settle();
    return ok;
}

}  // namespace

bool renderShellWindows(RenderContext& context) {
    auto& delegate = context.delegate;
    const QString& folder = context.folder;
    bool ok = true;

    using R = PLOVENTurnRole;
    auto notes = seededSession("Trip notes for Lisbon", 9500,
                               {{R::user, "Which neighbourhoods are within walking distance of the river?"},
                                {R::assistant, "Baixa, Chiado and Alfama all reach the waterfront in under twenty minutes on "
                                               "foot; Alfama's lanes are steep, so allow extra time."}});
    auto sessions = delegate.model().sessions();
    // sessions is a copy, so the insertion reaches the model through setSessions. The sessions
    // already there are kept.
    sessions.insert(sessions.begin(), notes);
    delegate.model().setSessions(sessions);
    delegate.primaryWindowState().setSelectedSessionID(notes.id);
    ok &= renderMenu(delegate.workspaceWindow(), 0, folder, "shell-menu-file");
    ok &= renderMenu(delegate.workspaceWindow(), 2, folder, "shell-menu-view");
    ok &= renderMenu(delegate.workspaceWindow(), 4, folder, "shell-menu-help");

    delegate.showDetachedSession(notes.id);
    QQuickWindow* detached = delegate.detachedWindow(notes.id);
    ok &= render(detached, folder, "shell-detached-session");

    delegate.openSetupAssistant();
    ok &= render(delegate.setupAssistantWindow(), folder, "shell-setup-assistant");
    delegate.setupAssistantWindow()->hide();
    delegate.presentLegalPDF(PLOVENConsentPolicy::privacyNotice());
    // The window is looked up again on each check, since it may not exist at first, and the wait
    // ends once the first PDF page has its item. The result is not used: the render below runs
    // either way.
    spinUntil([&] {
        QQuickWindow* legal = delegate.legalDocumentWindow("privacy-notice");
        return legal && findItem(legal->contentItem(), QStringLiteral("pdf-page-0"));
    });
    ok &= render(delegate.legalDocumentWindow("privacy-notice"), folder, "shell-legal-privacy-notice");
    delegate.showThirdPartyNotices();
    ok &= render(delegate.legalDocumentWindow("third-party-notices"), folder, "shell-third-party-notices");
    delegate.showAboutInstalledModels();
    ok &= render(delegate.aboutInstalledModelsWindow(), folder, "shell-about-installed-models");

    delegate.presentStayConnectedInvitation();
    ok &= render(delegate.workspaceWindow(), folder, "shell-stay-connected-invitation");
    // Continued, as the user would, so that the windows rendered after it are not under it.
    if (QQuickItem* continueButton = findItem(delegate.workspaceWindow()->contentItem(), "stay-connected-continue")) {
        // Invoking the signal runs the button's handlers without a pointer position.
        QMetaObject::invokeMethod(continueButton, "clicked");
    }

    // The detached window stays open once its session is gone.
    delegate.model().setSessions({});
    ok &= render(detached, folder, "shell-detached-session-unavailable");
    return ok;
}

}  // namespace ploven::render
