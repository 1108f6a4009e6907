// The application's QML modules are compiled in, found by the engine, and their views render offscreen.
#include "PLOVENFaldimere/tests/views/ViewTestSupport.hpp"

#include <gtest/gtest.h>

namespace QmlModuleViewTests {

TEST(QmlModuleViewTests, ShellModuleImportsAndAWindowRendersOffscreen) {
    // The string passed in as caption fills a required property, so root could not be created
    // without it, and the button reaches both caption and clicks through root.
    ploven::viewtest::ShownView view(QByteArray(R"(
        import QtQuick
        import QtQuick.Controls
        import PLOVEN.Faldimere.Shell
        Item {
            id: root
            required property string caption
            Button { objectName: "probe-button"; text: root.caption; onClicked: root.clicks += 1 }
            property int clicks: 0
        })"),
        {{QStringLiteral("caption"), QStringLiteral("Press")}}, QSize(200, 100));
    ASSERT_NE(view.root(), nullptr);
    view.click(QStringLiteral("probe-button"));
    EXPECT_EQ(view.root()->property("clicks").toInt(), 1);
    const QImage image = view.grab();
    // The view is sized in logical pixels and the image in device pixels: at a ratio of 2, 200 by
    // 100 becomes 400 by 200.
    EXPECT_EQ(image.size(), QSize(200, 100) * view.window()->devicePixelRatio());
}

}  // namespace QmlModuleViewTests
