// The desktop application's entry: one instance per user (a later launch brings the running one
// forward and exits), then the application object on the Qt Quick event loop. SIGTERM, SIGINT and
// SIGHUP stop the running requests and quit it as the Quit command does.
#include "PLOVENCore/Foundation/Logging.hpp"
#include "PLOVENFaldimere/DesktopSession/FileChooserPortal.hpp"
#include "PLOVENFaldimere/Foundation/BlockingWorkPool.hpp"
#include "PLOVENFaldimere/Foundation/PLOVENReleaseIdentity.hpp"
#include "PLOVENFaldimere/Foundation/QtMessageLogging.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Shell/QmlEnvironment.hpp"
#include "PLOVENFaldimere/Shell/SingleInstanceActivation.hpp"
#include "PLOVENFaldimere/Shell/TerminationSignalNotifier.hpp"
#include "PLOVENFaldimere/Shell/X11WindowFrameRefresher.hpp"

#include <QGuiApplication>

#include <exception>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    ploven::configureLogging("PLOVENFaldimere");
    ploven::logQtMessages();
    // The platform theme is read once, as the platform starts; the programs this one starts (a file
    // manager, a browser) keep their own choice.
    const std::optional<std::string> platformTheme =
        ploven::platformThemeForFileDialogs(ploven::FileChooserPortalEnvironment::current());
    if (platformTheme) qputenv("QT_QPA_PLATFORMTHEME", QByteArray::fromStdString(*platformTheme));
    QGuiApplication application(argc, argv);
    if (platformTheme) qunsetenv("QT_QPA_PLATFORMTHEME");
    QGuiApplication::setApplicationName(QStringLiteral("PLOVEN Faldimere"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("PLOVEN Faldimere"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.ploven.faldimere"));
    QGuiApplication::setApplicationVersion(
        QString::fromStdString(ploven::PLOVENReleaseIdentity::productVersion(ploven::PLOVENBundleInfo::main())));
    // Closing the last window keeps the application running; quitting is the Quit command's.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    ploven::X11WindowFrameRefresher frameRefresher;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) application.installNativeEventFilter(&frameRefresher);

    try {
        // Goes last: the blocking work that the delegate's models started ends before the process does.
        const ploven::BlockingWorkPoolShutdown blockingWork;
        // Before the instance is reachable, so that a signal from then on is a request to quit; one that
        // arrives before the delegate exists waits in the pipe until the event loop runs.
        ploven::TerminationSignalNotifier terminationSignals;
        ploven::SingleInstanceActivation activation;
        if (activation.activateRunningInstance()) return 0;
        if (!activation.listen()) {
            ploven::logStartFailure("PLOVENFaldimere",
                                    "PLOVEN Faldimere: another instance is starting; try again in a moment.");
            return 1;
        }
        ploven::applyQuickControlsStyle();
        ploven::PLOVENApplicationDelegate delegate;
        QObject::connect(&activation, &ploven::SingleInstanceActivation::activationRequested, &delegate,
                         [&delegate] { delegate.applicationShouldHandleReopen(); });
        QObject::connect(&terminationSignals, &ploven::TerminationSignalNotifier::terminationRequested, &delegate,
                         [&delegate] { delegate.requestQuitForTerminationSignal(); });
        delegate.applicationDidFinishLaunching();
        return QGuiApplication::exec();
    } catch (const std::exception& error) {
        ploven::logStartFailure("PLOVENFaldimere", std::string("PLOVEN Faldimere could not start: ") + error.what());
        return 1;
    }
}
