// Start-up of the whole application over a store of 1,000 sessions of 20 turns, with consent given:
// from the application object's construction to the workspace window's first painted frame, and to the
// first frame painted after the sessions are listed and the selection restored. Five runs; the median
// and the spread are printed beside the goal. Offscreen; pin it to one core: taskset -c 7 PLOVENFaldimereStartupBench.
#include "PLOVENCore/CoreDataSessionRepository/CoreDataSessionRepository.hpp"
#include "PLOVENCore/Foundation/Locations.hpp"
#include "PLOVENCore/tests/SessionStoreTestSupport.hpp"
#include "PLOVENFaldimere/Consent/PLOVENFirstRunConsentCoordinator.hpp"
#include "PLOVENFaldimere/Shell/Application/PLOVENApplicationDelegate.hpp"
#include "PLOVENFaldimere/Shell/QmlEnvironment.hpp"
#include "PLOVENFaldimere/Workspace/WorkspaceWindowState.hpp"
#include "PLOVENFaldimere/bench/BenchTiming.hpp"
#include "PLOVENFaldimere/tests/EventLoopTestSupport.hpp"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace ploven;
using namespace ploven::benchTiming;

int main(int argc, char** argv) {
    const QTemporaryDir platformFolder;
    selectOffscreenDesktopPlatform(platformFolder.path().toStdString());
    QGuiApplication application(argc, argv);
    applyQuickControlsStyle();
    const testing::TemporaryStoreFolder folder;
    Locations::overrideRoots(folder.root());
    {
        CoreDataSessionRepository seed(WorkspaceModel::defaultStoreURL());
        for (int i = 0; i < 1000; ++i) seed.save(testing::storeTestSession("Session " + std::to_string(i), 700000000.0 + i, 20));
        PLOVENFirstRunConsentCoordinator().recordAcceptance("bench", "1");
    }
    std::vector<double> firstFrames;
    std::vector<double> restoredFrames;
    std::vector<double> storeLoads;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        std::optional<double> firstFrame;
        std::optional<double> restoredFrame;
        auto delegate = std::make_unique<PLOVENApplicationDelegate>();
        delegate->applicationDidFinishLaunching();
        QQuickWindow* window = delegate->workspaceWindow();
        if (!window) {
            std::fprintf(stderr, "run %d: no workspace window\n", run);
            return 1;
        }
        // The restored state is painted by the first frame after the restoration has ended; no frames
        // are forced before it, so that painting does not slow the store's loading on the one core.
        bool restored = false;
        QObject::connect(&delegate->model(), &WorkspaceModel::isSessionStoreLoadedChanged, window,
                         [&] { storeLoads.push_back(millisecondsSince(start)); });
        QObject::connect(&delegate->primaryWindowState(), &WorkspaceWindowState::isStartupRestorationPendingChanged,
                         window, [&] {
                             if (delegate->primaryWindowState().isStartupRestorationPending()) return;
                             restored = true;
                             window->update();
                         });
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
            if (!firstFrame) firstFrame = millisecondsSince(start);
            if (restored && !restoredFrame) restoredFrame = millisecondsSince(start);
        });
        if (!eventLoopTesting::spinUntil([&] { return restoredFrame.has_value(); }, std::chrono::seconds(60))) return 1;
        if (delegate->model().sessions().size() != 1000) {
            std::fprintf(stderr, "run %d: %zu sessions instead of 1,000\n", run, delegate->model().sessions().size());
            return 1;
        }
        firstFrames.push_back(*firstFrame);
        restoredFrames.push_back(*restoredFrame);
        delegate->applicationWillTerminate();
        delegate.reset();
        QCoreApplication::processEvents();
    }
    std::printf("application start-up over 1,000 sessions x 20 turns, to the first painted workspace window: %s\n",
                summary(firstFrames).c_str());
    std::printf("... to the first frame with the sessions listed and the selection restored: %s (goal <= 500 ms)\n",
                summary(restoredFrames).c_str());
    std::printf("... of which the session store's loading: %s\n", summary(storeLoads).c_str());
    Locations::overrideRoots(std::nullopt);
    return 0;
}
