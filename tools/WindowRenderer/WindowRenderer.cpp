// Renders the application's windows in seeded states to PNG files, offscreen, in a data root of its own:
// the first-run agreement, then the workspace window empty, with sessions, and with an alert.
//   PLOVENWindowRenderer <output folder>
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentCoordinator.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Shell/QmlEnvironment.hpp"
#include "PLOVENFaldimere/Shell/WorkspaceWindowState.hpp"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

using namespace ploven;

bool spinUntil(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void settle() {
    const QDeadlineTimer deadline(400);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool render(QQuickWindow* window, const QString& folder, const char* name) {
    if (!window) {
        std::fprintf(stderr, "%s: no window to render\n", name);
        return false;
    }
    settle();
    const QString path = folder + QStringLiteral("/") + QLatin1String(name) + QStringLiteral(".png");
    const bool saved = window->grabWindow().save(path);
    std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write", path.toUtf8().constData());
    return saved;
}

PLOVENSession seededSession(std::string title, double updatedAt, std::vector<std::pair<PLOVENTurnRole, std::string>> turns) {
    PLOVENSession session;
    session.id = UUID::random();
    session.title = std::move(title);
    session.createdAt = Date::fromSecondsSinceReferenceDate(updatedAt - 100);
    session.updatedAt = Date::fromSecondsSinceReferenceDate(updatedAt);
    for (auto& [role, text] : turns) {
        PLOVENTurn turn;
        turn.id = UUID::random();
        turn.role = role;
        turn.text = text;
        turn.state = PLOVENTurnState::completed;
        turn.createdAt = session.createdAt;
        session.turns.push_back(std::move(turn));
    }
    return session;
}

}  // namespace

int main(int argc, char** argv) {
    const QTemporaryDir platformFolder;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) selectOffscreenDesktopPlatform(platformFolder.path().toStdString());
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: PLOVENWindowRenderer <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir root;
    Locations::overrideRoots(std::filesystem::path(root.path().toStdString()));
    applyQuickControlsStyle();
    bool ok = true;
    {
        PLOVENApplicationDelegate fresh;
        fresh.applicationDidFinishLaunching();
        ok &= render(fresh.firstRunAgreementWindow(), folder, "first-run-agreement");
        fresh.firstRunConsentCoordinator().recordAcceptance("render", "1");
    }
    {
        PLOVENApplicationDelegate delegate;
        delegate.applicationDidFinishLaunching();
        ok &= spinUntil([&] { return delegate.model().isSessionStoreLoaded() && delegate.workspaceWindow(); });
        // Without the packaged configuration beside the tool, the workspace reports it first.
        if (delegate.model().configurationError()) {
            ok &= render(delegate.workspaceWindow(), folder, "workspace-configuration-error");
            delegate.model().setConfigurationError(std::nullopt);
        }
        ok &= render(delegate.workspaceWindow(), folder, "workspace-welcome");

        using R = PLOVENTurnRole;
        auto budget = seededSession("Quarterly budget review", 9000,
                                    {{R::user, "Summarise the three largest changes from last quarter."},
                                     {R::assistant, "Travel rose by 18 %, software licences fell by 9 % after the renewal, "
                                                    "and contractor costs doubled while the migration ran."}});
        delegate.model().setSessions({budget, seededSession("Trip notes for Lisbon", 8000, {}),
                                      seededSession("Reading list", 7000, {})});
        delegate.primaryWindowState().setSelectedSessionID(budget.id);
        ok &= render(delegate.workspaceWindow(), folder, "workspace-session");

        delegate.model().setErrorMessage("PLOVEN could not save this Session.");
        ok &= render(delegate.workspaceWindow(), folder, "workspace-error-alert");
        delegate.model().setErrorMessage(std::nullopt);
        delegate.applicationWillTerminate();
    }
    Locations::overrideRoots(std::nullopt);
    return ok ? 0 : 1;
}
