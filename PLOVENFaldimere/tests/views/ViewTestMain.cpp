// The view tests run on a QGuiApplication on the offscreen platform: windows are created, laid out and
// rendered without a display on a screen of a desktop's size, and the tests' main thread is the GUI thread.
#include "PLOVENFaldimere/Shell/QmlEnvironment.hpp"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const QTemporaryDir platformFolder;
    ploven::selectOffscreenDesktopPlatform(platformFolder.path().toStdString());
    QGuiApplication application(argc, argv);
    ploven::applyQuickControlsStyle();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
