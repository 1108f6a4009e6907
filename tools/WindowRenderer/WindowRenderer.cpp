// Renders the application's windows in seeded states to PNG files, offscreen, in a data root of its own:
// the first-run agreement, then each area's windows over one accepted, loaded application.
//   PLOVENWindowRenderer <output folder>
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentCoordinator.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Shell/QmlEnvironment.hpp"
#include "tools/WindowRenderer/AnnouncementRenders.hpp"
#include "tools/WindowRenderer/CompanionControlsRenders.hpp"
#include "tools/WindowRenderer/CompanionDesktopRenders.hpp"
#include "tools/WindowRenderer/ModelCatalogueRenders.hpp"
#include "tools/WindowRenderer/InspectorRenders.hpp"
#include "tools/WindowRenderer/SidebarRenders.hpp"
#include "tools/WindowRenderer/SessionHeaderRenders.hpp"
#include "tools/WindowRenderer/SessionViewRenders.hpp"
#include "tools/WindowRenderer/ShellRenders.hpp"
#include "tools/WindowRenderer/ComposerRenders.hpp"
#include "tools/WindowRenderer/SettingsRenders.hpp"
#include "tools/WindowRenderer/SetupAssistantRenders.hpp"
#include "tools/WindowRenderer/WorkspaceRenders.hpp"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

// Returns 0 when all steps succeeded, 1 when at least one failed and 2 on wrong usage. A failed
// step does not end the run, so the images after it are still attempted.
int main(int argc, char** argv) {
    using namespace ploven;
    // Declared before the application so that it is destroyed after it. The platform must be
    // selected before QGuiApplication is constructed, because its constructor loads the platform
    // plugin. A QT_QPA_PLATFORM that is already set takes precedence.
    const QTemporaryDir platformFolder;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) selectOffscreenDesktopPlatform(platformFolder.path().toStdString());
    QGuiApplication application(argc, argv);
    // Counted after QGuiApplication has taken the options it knows out of argc and argv:
    // "-platform offscreen out" leaves one argument, the folder.
    if (argc != 2) {
        std::fprintf(stderr, "usage: PLOVENWindowRenderer <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir root;
    // Set before the first delegate exists, so that what the delegates store goes into the
    // temporary folder, which is removed when main returns.
    Locations::overrideRoots(std::filesystem::path(root.path().toStdString()));
    // Qt Quick Controls takes its style before the first QML that imports it is loaded, so this
    // comes ahead of the delegates.
    applyQuickControlsStyle();
    bool ok = true;
    {
        PLOVENApplicationDelegate fresh;
        fresh.applicationDidFinishLaunching();
        ok &= render::render(fresh.firstRunAgreementWindow(), folder, "first-run-agreement");
        // The acceptance outlives this delegate through the shared data root, so the second
        // application starts as an accepted one. The braces end the first application before the
        // second is built.
        fresh.firstRunConsentCoordinator().recordAcceptance("render", "1");
    }
    {
        PLOVENApplicationDelegate::Dependencies dependencies;
        dependencies.readerSpeechDriver = std::make_shared<render::HeldSpeechDriver>();
        render::useRenderedAnnouncements(dependencies);
        PLOVENApplicationDelegate delegate(std::move(dependencies));
        delegate.applicationDidFinishLaunching();
        // The areas below seed the model, so the store has to be loaded first, or its loading
        // could replace what they set.
        ok &= render::spinUntil([&] { return delegate.model().isSessionStoreLoaded() && delegate.workspaceWindow(); });
        render::RenderContext context{delegate, folder};
        // Each area's renders, one line each.
        ok &= render::renderWorkspaceWindows(context);
        // The areas share one delegate and inherit what the earlier ones left: this one replaces
        // the workspace area's sessions, and the shell area empties the list. Moving a line can
        // therefore change other images.
        ok &= render::renderSidebarWindows(context);
        ok &= render::renderCompanionControls(context);
        ok &= render::renderCompanionDesktopWindows(context);
        ok &= render::renderSessionViewWindows(context);
        ok &= render::renderInspectorWindows(context);
        ok &= render::renderSessionHeaderWindows(context);
        ok &= render::renderShellWindows(context);
        ok &= render::renderComposerWindows(context);
        ok &= render::renderModelCatalogueWindows(context);
        ok &= render::renderSetupAssistantWindows(context);
        ok &= render::renderAnnouncementWindows(context);
        // Last: it installs models that the other windows would show.
        ok &= render::renderSettingsWindows(context);
        delegate.applicationWillTerminate();
    }
    // Lifted once both delegates are gone and while the temporary folder still exists.
    Locations::overrideRoots(std::nullopt);
    return ok ? 0 : 1;
}
