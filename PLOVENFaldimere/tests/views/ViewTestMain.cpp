// The view tests run on a QGuiApplication on the offscreen platform: windows are created, laid out and
// rendered without a display on a screen of a desktop's size, and the tests' main thread is the GUI thread.
// A QML warning fails the test it comes in.
#include "PLOVENFaldimere/CompanionSprites/VeskSpriteAtlas.hpp"
#include "PLOVENFaldimere/Shell/QmlEnvironment.hpp"
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"
#include "Platform/tests/BuildTreePath.hpp"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const QTemporaryDir platformFolder;
    ploven::selectOffscreenDesktopPlatform(platformFolder.path().toStdString());
    QGuiApplication application(argc, argv);
    ploven::applyQuickControlsStyle();
    // The companion's sheets where the build keeps them, for every view that shows the character.
    ploven::VeskSpriteAtlas::overridePackagedFolder(platform::test::buildTreePath(PLOVEN_SPRITE_FOLDER));
    testing::InitGoogleTest(&argc, argv);
    ploven::viewtest::failTestsOnQmlWarnings();
    return RUN_ALL_TESTS();
}
