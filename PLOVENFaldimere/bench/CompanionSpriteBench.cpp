// The companion sprite's cost on the GUI: one character in an offscreen window, first standing idle
// (nothing changes, so nothing may be drawn), then playing its `waiting` loop. Prints the process's CPU
// time as a share of one core and the frames drawn in each phase.
#include "PLOVENFaldimere/CompanionSprites/VeskSpriteAtlas.hpp"
#include "PLOVENFaldimere/Shell/QmlEnvironment.hpp"
#include "PLOVENFaldimere/bench/BenchTiming.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

struct Phase {
    // Fraction of one core, not a percentage: 30 ms of CPU time over 3000 ms of wall time is 0.01,
    // printed as 1.00 %. It counts the whole process's threads, so it can exceed 1.
    double cpuShare = 0;
    int frames = 0;
};

// Runs the event loop for the given time, so the window can draw by itself; nothing here requests
// a frame.
Phase measure(QQuickWindow& window, int milliseconds) {
    int frames = 0;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    const double cpuStart = ploven::benchTiming::processCPUMilliseconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = ploven::benchTiming::processCPUMilliseconds() - cpuStart;
    // The lambda holds a reference to the local count, so the connection must end before this
    // function returns.
    QObject::disconnect(connection);
    // Divides by the time really elapsed, since the timer may fire early or late.
    return {cpu / static_cast<double>(wall.elapsed()), frames};
}

}  // namespace

int main(int argc, char** argv) {
    const QTemporaryDir platformFolder;
    // Must precede the application object, whose constructor picks the platform plugin.
    ploven::selectOffscreenDesktopPlatform(platformFolder.path().toStdString());
    QGuiApplication application(argc, argv);
    ploven::VeskSpriteAtlas::overridePackagedFolder(PLOVEN_SPRITE_FOLDER);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport PLOVEN.Faldimere.CompanionSprites\n"
                      "Window { width: 240; height: 260; visible: true\n"
                      "  VeskSpriteView { objectName: \"sprite\"; width: 240; height: 260; isAnimating: true } }",
                      QUrl());
    // Declared after the engine, so the window is destroyed before it.
    std::unique_ptr<QObject> root(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    auto* sprite = window->findChild<QQuickItem*>("sprite");
    // Result discarded: start-up work and the first frames fall here instead of in the idle phase.
    measure(*window, 500);
    const Phase idle = measure(*window, 3000);
    sprite->setProperty("animation", "waiting");
    const Phase animating = measure(*window, 3000);
    std::printf("companion sprite idle:      %.2f %% of one core, %d frames in 3 s (limit 1 %%, no frames)\n",
                idle.cpuShare * 100, idle.frames);
    // At one frame per cell, 3 s give about 3 / 1.01 x 6 = 18 frames. The limits are only printed;
    // exceeding them leaves the exit code 0.
    std::printf("companion sprite animating: %.2f %% of one core, %d frames in 3 s (limit 5 %%; the loop has 6 cells "
                "per 1.01 s)\n",
                animating.cpuShare * 100, animating.frames);
    return 0;
}
